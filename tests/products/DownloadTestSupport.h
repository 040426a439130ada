#pragma once

#include "products/DownloadJob.h"
#include "tests/products/ProductManagerTestSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace Kest::Test
{
/** Runs the message loop until `done` answers true; a safety net against a hang, not a timing. */
inline bool pumpUntil (const std::function<bool()>& done, int maxMs = 60000)
{
    for (int waited = 0; waited < maxMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

/** Every action string the manager broadcasts, in order. */
struct ActionRecorder : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** Records the notifications of the manager's listeners. */
struct RecordingListener : public ProductManager::Listener
{
    void queueSizeChanged (int count) override { queueSizes.add (count); }
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void progressChanged (int id) override { progress.add (id); }
    juce::Array<int> queueSizes, progress;
    juce::StringArray errors;
};

/** An updater whose check waits at a gate, so the download pool stays busy until a test opens it. */
struct GatedUpdater : public ProductManager::SelfUpdater
{
    struct Shared
    {
        juce::WaitableEvent gate { true };
        std::atomic<bool> offerUpdate { false };
        std::atomic<int> checks { 0 }, updates { 0 };
    };

    explicit GatedUpdater (std::shared_ptr<Shared> s) : shared (std::move (s)) {}

    bool checkForUpdates() override
    {
        ++shared->checks;
        shared->gate.wait (30000);
        return shared->offerUpdate;
    }

    void updateNow() override { ++shared->updates; }

    std::shared_ptr<Shared> shared;
};

/** The application of a fetched file list as the running program does it: parsed on the job's
    thread, applied on the message thread while `fileListBusy` is set. */
inline bool applyFileListForTest (ProductManager& manager, product::Instance& product, const juce::String& text)
{
    auto document = juce::JSON::parse (text);
    if (document.getDynamicObject() == nullptr)
        return false;

    product.fileListBusy = true;
    juce::WeakReference<ProductManager> weak (&manager);
    juce::MessageManager::callAsync ([weak, &product, document]
    {
        if (weak.get() == nullptr)
            return;
        product.files.clear();
        product.fileUrls.clear();
        if (auto* urls = document["urls"].getDynamicObject())
            for (auto& property : urls->getProperties())
                product.fileUrls[(std::uint32_t) property.name.toString().getLargeIntValue()] = property.value.toString().toStdString();
        if (auto* files = document["files"].getArray())
        {
            for (auto& entry : *files)
            {
                product::Filesystem::File file;
                file.path = entry["NAME"].toString().toStdString();
                file.size = (juce::int64) entry["SIZE"];
                file.crc = (std::uint32_t) (juce::int64) entry["CRC32C"];
                if (entry.hasProperty ("MTIME"))
                    file.mtime = juce::Time::fromISO8601 (entry["MTIME"].toString()).toMilliseconds();
                product.files.push_back (file);
            }
        }
        if (document.hasProperty ("total_length"))
            product.totalLength = (juce::int64) document["total_length"];
        product.fileListBusy = false;
    });
    return true;
}

/** Judges the install state from the files' `ok` flags after the download's own scan, as the
    verification run in place does. */
inline void judgeInstallStateForTest (product::Instance& product)
{
    size_t good = 0;
    for (const auto& file : product.files)
        good += file.ok ? 1 : 0;
    product.installState = good == product.files.size()   ? product::InstallState::Installed
                           : good > 0                      ? product::InstallState::UpdateAvailable
                                                           : product::InstallState::NotInstalled;
}
} // namespace Kest::Test
