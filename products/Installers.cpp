// Installers of downloaded products, and the question whether a plug-in of a family is running.

#include "products/Installers.h"

#include "products/MessageThreadLock.h"

#include "modules/core/JsonFile.h"
#include "modules/core/Logging.h"
#include "modules/platform/NamedEvents.h"
#include "modules/platform/Process.h"

#include <memory>
#include <system_error>
#include <thread>

namespace
{
constexpr int answerPollMs = 50;
constexpr int answerPolls = 3;
constexpr int earlierAnswerWaitMs = 1000; // an answer pulse lasts 500 ms
constexpr int stopPollMs = 50;             // how often a wait off the pools' threads looks for a stop

const char* const isRunningAnswer = "com.kest.zubit.is_running_yes";

/** Runs `work` on a thread of its own that nobody waits for; false when no thread could be
    made. The framework's self-deleting threads are not used: one whose work is quick deletes
    itself, and the lock inside it, while the call that started it still releases that lock. */
bool runOnThreadOfItsOwn (std::function<void()> work)
{
    try
    {
        std::thread (std::move (work)).detach();
        return true;
    }
    catch (const std::system_error& error)
    {
        Kest::Logging::logMessage ("No thread for a plug-in question: " + juce::String (error.what()), Kest::LogLevel::error);
        return false;
    }
}
} // namespace

//==============================================================================
bool runInstaller (const juce::File& installer, bool silent, const juce::String& extraArguments,
                   const std::function<bool()>& shouldStop)
{
    if (! installer.existsAsFile())
        Kest::Logging::logMessage ("Installer is missing: " + installer.getFullPathName(), Kest::LogLevel::error);

    juce::StringArray arguments { installer.getFullPathName() };
    if (silent)
        arguments.addArray ({ "/verysilent", "/sp-" });
    // One argument however many blanks it holds: the folder it names stays whole.
    if (extraArguments.isNotEmpty())
        arguments.add (extraArguments);

    Kest::Platform::makeExecutableByOwner (installer);

    Kest::Platform::ChildProcess process;
    Kest::Platform::ChildProcess::Options options;
    options.discardOutput = true;
    if (! process.start (arguments, options))
        return false;

    if (const auto exitCode = process.waitForExitOrStop (shouldStop, stopPollMs))
        return *exitCode == 0;
    // No exit status and no stop request: the child was lost to the wait, which is a failure.
    if (shouldStop && shouldStop())
    {
        Kest::Logging::logMessage ("Installer left running to finish on its own: " + installer.getFullPathName(),
                                   Kest::LogLevel::warn);
        process.detach();
    }
    return false;
}

//==============================================================================
ProductManager::StartInstallerJob::StartInstallerJob (ProductManager& owner, int id, const juce::String& installerPath)
    : juce::ThreadPoolJob ("StartInstallerJob"), manager (owner), productId (id), installerFile (installerPath),
      record (owner.hasProduct (id) ? &owner.getProduct (id) : nullptr), catalogue (owner.getCatalogueNumber())
{
}

ProductManager::StartInstallerJob::StartInstallerJob (ProductManager& owner, product::Instance& product, int catalogueNumber,
                                                      const juce::String& installerPath)
    : juce::ThreadPoolJob ("StartInstallerJob"), manager (owner), productId (product.id), installerFile (installerPath),
      record (&product), catalogue (catalogueNumber)
{
}

juce::String ProductManager::StartInstallerJob::labelOf (const product::Instance& product)
{
    return product.name.trimCharactersAtEnd ("012345679") + " " + juce::String::fromUTF8 (product.version.c_str());
}

juce::ThreadPoolJob::JobStatus ProductManager::StartInstallerJob::runJob()
{
    if (record == nullptr)
        return jobHasFinished;

    auto& product = *record;
    const auto label = labelOf (product);

    if (manager.isPluginRunning (juce::String::fromUTF8 (product.family.c_str())))
    {
        manager.sendError (label + " is currently running. Please exit your DAW before installing.");
        postVerification (true);
        return jobHasFinished;
    }

    // The folder and the switch belong to the message thread; a job told to stop before it had
    // them starts nothing.
    juce::File vst2Folder;
    bool silent = true;
    {
        const MessageThreadLock lock;
        if (! lock.lockWasGained())
            return jobHasFinished;
        vst2Folder = manager.vst2Folder;
        silent = manager.silentInstall;
    }

    manager.sendActionMessage ("install:start:" + label);
    const bool installed = runInstaller (installerFile, silent, "/DIR=\"" + vst2Folder.getFullPathName() + "\"",
                                         [this] { return shouldExit(); });
    manager.sendActionMessage ("install:finished");

    // Stopped (the program quits, or all work stops): the installer goes on by itself, and
    // nothing of it is known yet; the next verification of the product sees what it did.
    if (! installed && shouldExit())
        return jobHasFinished;

    if (installed)
    {
        saveInstalledVersion (product);
        manager.moveMorvaUserContent (productId);
        manager.mergeContent (productId);
        manager.renameFxPresets (productId);
        manager.renameTrancegatePresets (productId);
    }
    else
    {
        postVerification (true);
        manager.sendError (label + " failed to install.");
    }

    if (! shouldExit())
        postVerification (false);
    return jobHasFinished;
}

void ProductManager::StartInstallerJob::saveInstalledVersion (const product::Instance& product)
{
    const MessageThreadLock lock;
    if (! lock.lockWasGained())
        return;

    Kest::JsonFile familySettings (getFamilySettingsFile (juce::String::fromUTF8 (product.family.c_str())));
    familySettings.setString ("/vst2path", manager.vst2Folder.getFullPathName());
    familySettings.setString ("/version", juce::String::fromUTF8 (product.version.c_str()));
    familySettings.save();
}

void ProductManager::StartInstallerJob::postVerification (bool deep)
{
    juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (manager.selfReference), id = productId,
                                      number = catalogue, deep]
    {
        if (auto* owner = weakManager.get(); owner != nullptr && owner->findRecord (id, number) != nullptr)
            owner->verifyProduct (id, deep, false);
    });
}

//==============================================================================
bool ProductManager::isPluginRunning (const juce::String& name)
{
    // Asked by a pool's job, the question ends as soon as the job is asked to stop (the program
    // quits): nothing is asked any more, and no answer counts.
    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const auto stopRequested = [job] { return job != nullptr && job->shouldExit(); };

    // One question at a time: the answer's event is the same for every plug-in, and the
    // manager listens for it under one name.
    while (! pluginQueryLock.tryEnter())
    {
        if (stopRequested())
            return false;
        juce::Thread::sleep (10);
    }
    struct Release
    {
        ~Release() { lock.exit(); }
        juce::CriticalSection& lock;
    };
    const Release serialised { pluginQueryLock };

    // An answer still being pulsed was given to an earlier question, and a listener would take
    // it for an answer to this one: its end is awaited first.
    if (const auto answer = Kest::Platform::NamedEvent::open (isRunningAnswer, Kest::Platform::NamedEvent::Use::signal))
        for (int waited = 0; answer->isSet() && waited < earlierAnswerWaitMs && ! stopRequested(); waited += 10)
            juce::Thread::sleep (10);
    if (stopRequested())
        return false;

    // The flag lives as long as the listener's callback may still be delivered: a late answer
    // lands in a flag nobody reads any more.
    auto answered = std::make_shared<std::atomic<bool>> (false);
    globalNotifications.addListener (isRunningAnswer, [answered] { *answered = true; });
    globalNotifications.send ("com.kest." + name.toLowerCase() + ".ask_is_running");

    for (int poll = 0; poll < answerPolls && ! answered->load() && ! stopRequested(); ++poll)
        juce::Thread::sleep (answerPollMs);

    globalNotifications.removeListener (isRunningAnswer);
    return answered->load() && ! stopRequested();
}

void ProductManager::isPluginRunning (const juce::String& name, std::function<void (bool)> callback)
{
    jassert (callback != nullptr);
    ++pluginQueriesRunning;
    const bool started = runOnThreadOfItsOwn ([this, weakManager = juce::WeakReference<ProductManager> (selfReference), name, callback]
    {
        const bool running = isPluginRunning (name);
        juce::MessageManager::callAsync ([weakManager, callback, running]
        {
            if (weakManager.get() != nullptr)
                callback (running);
        });
        --pluginQueriesRunning;
    });
    if (! started)
        --pluginQueriesRunning;
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback)
{
    jassert (callback != nullptr);
    ++pluginQueriesRunning;
    // The names are taken here: the message thread may replace the families meanwhile.
    const bool started = runOnThreadOfItsOwn ([this, weakManager = juce::WeakReference<ProductManager> (selfReference), names = families, callback]
    {
        juce::String found;
        for (const auto& family : names)
        {
            if (isPluginRunning (family))
            {
                found = family;
                break;
            }
        }

        juce::MessageManager::callAsync ([weakManager, callback, found]
        {
            if (weakManager.get() != nullptr)
                callback (found, found.isNotEmpty());
        });
        --pluginQueriesRunning;
    });
    if (! started)
        --pluginQueriesRunning;
}
