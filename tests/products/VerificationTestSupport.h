#pragma once

#include "modules/core/Checksums.h"
#include "modules/core/Logging.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/System.h"
#include "products/Verification.h"
#include "tests/products/ProductManagerTestSupport.h"
#include "tests/support/ThreadWaits.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Kest::Test
{
/** One generated file of a product: where it lies below the library folder and its bytes. */
struct TreeFile
{
    std::string relativePath;
    int size = 0;
    int seed = 1;

    juce::MemoryBlock content() const
    {
        juce::MemoryBlock block ((size_t) size);
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        juce::uint32 x = 2463534242u + (juce::uint32) seed * 7919u;
        for (int i = 0; i < size; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = (juce::uint8) x;
        }
        return block;
    }
};

/** The listed modification time of every generated file (ms since 1970). */
constexpr juce::int64 listedTimeMs = 1600000000123;

/** Listens for state, progress and queue-size notifications. */
struct VerificationListener : public ProductManager::Listener
{
    void productStateChanged (int id) override { states.push_back (id); }
    void progressChanged (int id) override { progress.push_back (id); }
    void queueSizeChanged (int count) override { queueSizes.push_back (count); }

    std::vector<int> states, progress, queueSizes;
};

/** A product manager whose "Morva" family has a library folder in the scratch folder, and
    products whose files are generated there. */
class VerificationFixture : public ProductManagerFixture
{
public:
    juce::File onDisk (const TreeFile& listed) const { return library.getChildFile (listed.relativePath); }

protected:
    VerificationFixture()
    {
        library = scratch / "library/Morva library";
        library.createDirectory();
        makeManager();
        setLibraryVariable ("morva", library);
        manager->addListener (&recorder);
    }

    ~VerificationFixture() override
    {
        if (manager != nullptr)
            manager->removeListener (&recorder);
    }

    void setLibraryVariable (const juce::String& family, const juce::File& folder)
    {
        const juce::ScopedWriteLock lock (manager->pathVariablesLock);
        manager->pathVariables["$" + family.toLowerCase() + "$"] = folder;
    }

    /** Adds a catalogue record listing the files (as "$morva$/<relative path>") with their sizes,
        CRC-32C and the listed time. */
    product::Instance& addListed (int id, const std::vector<TreeFile>& files, const std::string& family = "MORVA")
    {
        auto& record = add (id, family);
        record.name = "Product " + juce::String (id);
        record.version = "1.2.3";
        for (const auto& listed : files)
        {
            product::Filesystem::File file;
            file.path = "$" + juce::String (family).toLowerCase().toStdString() + "$/" + listed.relativePath;
            file.size = listed.size;
            file.crc = crc32c (listed.content());
            file.mtime = listedTimeMs;
            record.files.push_back (file);
            record.totalLength += listed.size;
        }
        return record;
    }

    /** Writes the files below the library folder with the listed time. */
    void writeTree (const std::vector<TreeFile>& files)
    {
        for (const auto& listed : files)
        {
            const auto file = library.getChildFile (listed.relativePath);
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (listed.content().getData(), (size_t) listed.size));
            ASSERT_TRUE (Kest::Platform::setFileModificationTime (file.getFullPathName(), listedTimeMs));
        }
    }


    /** Runs a verification job to its end on this thread and delivers what it posted. */
    void runInPlace (int id, bool deep, bool updateIfOutdated = false)
    {
        ProductManager::VerifyJob job (*manager, id, deep, updateIfOutdated);
        job.runJob();
        lastDownloadsPosted = job.downloadsPosted;
        pump();
    }

    static void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Waits, without serving the message thread, until the pool (of one thread, whose id is
        `thread`: Kest::Test::threadOfPool) runs a job that sleeps in a wait without a time-out,
        which only an event ends. False when it did not within the time limits. */
    static bool sleepsInItsJob (juce::ThreadPool& pool, int thread)
    {
        const auto running = [&pool]
        {
            auto* job = pool.getJob (0);
            return job != nullptr && pool.isJobRunning (job);
        };
        for (int i = 0; i < 2000 && ! running(); ++i)
            juce::Thread::sleep (10);
        juce::StringArray seen;
        const auto wait = Kest::Test::futexWaitOf (thread, seen, 20000);
        return Kest::Test::waitsWithoutTimeout (wait) && running();
    }

    /** Marks where the log stands, so that `logSince` shows only later lines. */
    void markLog() { logMark = Kest::Logging::getInstance()->getEntries().size(); }

    juce::StringArray logSince() const
    {
        juce::StringArray lines;
        const auto entries = Kest::Logging::getInstance()->getEntries();
        for (int i = logMark; i < entries.size(); ++i)
            lines.add (juce::String (entries[i].level) + " " + entries[i].text);
        return lines;
    }

    juce::File library;
    VerificationListener recorder;
    std::vector<int> lastDownloadsPosted;
    int logMark = 0;
};

/** A system that says it is a given release of Windows. */
class WindowsRelease : public Kest::Platform::LinuxSystem
{
public:
    explicit WindowsRelease (juce::SystemStats::OperatingSystemType t) : type (t) {}
    juce::SystemStats::OperatingSystemType operatingSystemType() override { return type; }

private:
    juce::SystemStats::OperatingSystemType type;
};
} // namespace Kest::Test
