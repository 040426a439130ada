#include "modules/core/Logging.h"

#include "modules/core/LoggingWindow.h"

#include "modules/platform/BoundedRead.h"
#include "modules/platform/SystemInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace Kest
{
namespace
{
// The lock around the instance pointer. It is never destroyed, so threads that still log while
// the program exits find it intact.
std::mutex& instanceLock()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::atomic<Logging*> instance { nullptr };

// Set once the framework has shut down or the program is exiting: from then on no logger is
// created and messages only reach the debugger output.
std::atomic<bool> closed { false };

// Set while this thread creates or deletes the logger: what it logs then goes to the debugger
// output only, so the lock is never taken twice and no half-built logger is used.
thread_local bool insideLifecycle = false;

// Deleted together with the framework's other shut-down objects, after which no new logger
// would ever be deleted again.
struct ShutdownWatch : public juce::DeletedAtShutdown
{
    ~ShutdownWatch() override
    {
        std::lock_guard<std::mutex> guard (instanceLock());
        closed = true;
    }
};

ShutdownWatch* shutdownWatch = nullptr;

// At exit the logger (if the framework never deleted it) is left alone rather than used by
// threads that outlive the statics it relies on.
Logging* abandonedAtExit = nullptr;

struct ExitWatch
{
    ~ExitWatch()
    {
        std::lock_guard<std::mutex> guard (instanceLock());
        closed = true;
        abandonedAtExit = instance.exchange (nullptr);
    }
} exitWatch;

// The program's own files that the platform layer finds unreadable are named in the log.
const bool unreadableFilesLogged = []
{
    Platform::setUnreadableFileReporter ([] (const juce::String& line) { Logging::logMessage (line, LogLevel::warn); });
    return true;
}();

/** The line that closes the header and every earlier run in the support report. */
// The earlier runs' logs that a support report takes; a log beyond this is left out.
constexpr size_t maxPreviousLogSize = 64 * 1024 * 1024;

juce::String rule()
{
    return juce::String::repeatedString ("-", 78);
}

juce::int64 currentTimeInSeconds()
{
    using HundredNanoseconds = std::chrono::duration<juce::int64, std::ratio<1, 10000000>>;
    const auto units = std::chrono::duration_cast<HundredNanoseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    return units / 10000000;
}

/** Files sorted by creation time, oldest first; files created at the same moment by path. */
void sortByCreationTime (juce::Array<juce::File>& files)
{
    std::vector<std::pair<juce::int64, juce::File>> stamped;
    stamped.reserve ((size_t) files.size());
    for (auto& f : files)
        stamped.emplace_back (Platform::getFileCreationTime (f), f);

    std::sort (stamped.begin(), stamped.end(), [] (const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.getFullPathName() < b.second.getFullPathName();
    });

    files.clearQuick();
    for (auto& s : stamped)
        files.add (s.second);
}
} // namespace

Logging::Logging()
{
    // Weak references are handed out from any thread; the shared part is made here, once.
    masterReference.getSharedPointer (this);
}

Logging::~Logging()
{
    const juce::ScopedValueSetter<bool> inside (insideLifecycle, true);
    {
        std::lock_guard<std::mutex> guard (instanceLock());
        if (instance.load() == this)
            instance = nullptr;
        if (! deletedThroughDeleteInstance)
            closed = true; // deleted at the framework's shut-down
    }

    masterReference.clear();
    cancelPendingUpdate();
    listeners.clear();
    window.reset(); // saves its state when it was shown during the run

    const juce::ScopedLock sl (lock);
    logFile.reset();
}

bool Logging::createInstance()
{
    // Called with instanceLock held.
    if (instance.load() != nullptr)
        return true;
    if (closed || insideLifecycle)
        return false;

    Logging* created = nullptr;
    {
        const juce::ScopedValueSetter<bool> inside (insideLifecycle, true);
        created = new Logging();
        if (shutdownWatch == nullptr)
            shutdownWatch = new ShutdownWatch();
    }
    instance = created;
    return true;
}

Logging* Logging::getInstance()
{
    if (auto* existing = instance.load())
        return existing;
    if (insideLifecycle)
        return nullptr;

    std::lock_guard<std::mutex> guard (instanceLock());
    createInstance();
    return instance.load();
}

void Logging::deleteInstance()
{
    if (insideLifecycle)
        return;

    Logging* victim = nullptr;
    {
        std::lock_guard<std::mutex> guard (instanceLock());
        victim = instance.exchange (nullptr);
    }
    if (victim != nullptr)
    {
        victim->deletedThroughDeleteInstance = true;
        delete victim;
    }
}

void Logging::logMessage (const juce::String& text, LogLevel level)
{
    if (! insideLifecycle)
    {
        // The instance lock is held for the whole call, so the logger cannot be deleted under it.
        std::lock_guard<std::mutex> guard (instanceLock());
        if (createInstance())
        {
            instance.load()->record (text, (int) level);
            return;
        }
    }
    juce::Logger::outputDebugString (formatLogLine ({ currentTimeInSeconds(), text, (int) level }));
}

void Logging::logMessage (const juce::String& text)
{
    logMessage (text, LogLevel::info);
}

void Logging::record (const juce::String& text, int level)
{
    const juce::ScopedLock sl (lock);

    const Entry entry { currentTimeInSeconds(), text, level };
    entries.add (entry);
    triggerAsyncUpdate();

    const auto line = formatLogLine (entry);
    if (logFile != nullptr)
    {
        logFile->writeText (line + "\r\n", false, false, nullptr);
        logFile->flush();
    }

    juce::Logger::outputDebugString (line);

    if (anyListenerAdded)
    {
        juce::MessageManager::callAsync ([self = juce::WeakReference<Logging> (this), entry] {
            if (auto* logger = self.get())
                logger->listeners.call ([&entry] (Listener& l) { l.newLogEntry (entry); });
        });
    }
}

void Logging::handleAsyncUpdate()
{
    // A burst of messages ends here once.
    if (window != nullptr)
        window->refresh();
}

LoggingWindow* Logging::getWindow (const LogWindowOptions& options)
{
    if (window == nullptr)
        window = std::make_unique<LoggingWindow> (*this, options);
    return window.get();
}

void Logging::addListener (Listener* listener)
{
    anyListenerAdded = true;
    listeners.add (listener);
}

void Logging::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

juce::Array<Logging::Entry> Logging::getEntries()
{
    const juce::ScopedLock sl (lock);
    return entries;
}

juce::Array<Logging::Entry> Logging::getEntries (int first)
{
    const juce::ScopedLock sl (lock);
    first = juce::jlimit (0, entries.size(), first);
    return juce::Array<Entry> (entries.begin() + first, entries.size() - first);
}

juce::File Logging::getLogFolder()
{
    const juce::ScopedLock sl (lock);
    return logFolder;
}

bool Logging::hasLogFile()
{
    const juce::ScopedLock sl (lock);
    return logFile != nullptr;
}

bool Logging::isLoggingTo (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    return logFile != nullptr && logFolder == folder;
}

juce::String Logging::getLevelTag (int level)
{
    switch (level)
    {
        case LogLevel::debug: return "DLOG";
        case LogLevel::log:   return "LOG ";
        case LogLevel::info:  return "INFO";
        case LogLevel::warn:  return "WARN";
        case LogLevel::error: return "ERR ";
        default:              return "   ";
    }
}

juce::String Logging::formatLogLine (const Entry& entry)
{
    return juce::Time (entry.time * 1000).formatted ("%T") + ": " + getLevelTag (entry.level) + " - " + entry.text;
}

juce::String Logging::getLogFileName (juce::Time startTime)
{
    const auto offsetMinutes = startTime.getUTCOffsetSeconds() / 60;
    const auto offset = offsetMinutes == 0
                            ? juce::String ("Z")
                            : juce::String::formatted ("%c%02d%02d", offsetMinutes < 0 ? '-' : '+',
                                                       std::abs (offsetMinutes) / 60, std::abs (offsetMinutes) % 60);

    return juce::String::formatted ("%04d%02d%02dT%02d%02d%06.03f",
                                    startTime.getYear(), startTime.getMonth() + 1, startTime.getDayOfMonth(),
                                    startTime.getHours(), startTime.getMinutes(),
                                    startTime.getSeconds() + startTime.getMilliseconds() / 1000.0)
           + offset + ".txt";
}

void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);

    if (folder != juce::File())
    {
        folder.createDirectory();

        // Links to folders are not followed: rotation never deletes anything outside the log folder.
        auto files = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        sortByCreationTime (files);
        while (files.size() >= 4)
        {
            files.getReference (0).deleteFile();
            files.remove (0);
        }

        // One file per call, even when two calls fall within the same millisecond.
        auto start = juce::Time::getCurrentTime();
        auto file = folder.getChildFile (getLogFileName (start));
        while (file.exists())
        {
            start += juce::RelativeTime::milliseconds (1);
            file = folder.getChildFile (getLogFileName (start));
        }

        logFile = std::make_unique<juce::FileOutputStream> (file, 16384);
    }
    else
    {
        logFile.reset();
    }

    logFolder = folder;
}

juce::String Logging::getSystemInfo()
{
    using juce::SystemStats;

    juce::String info;
    if (creator.isNotEmpty())
        info << "Creator:   " << creator << "\r\n";
    info << "Location:  " << juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() << "\r\n";
    info << "Timestamp: " << juce::Time::getCurrentTime().toString (true, true, true, true) << "\r\n\r\n";

    info << "Computer:  " << SystemStats::getComputerName() << "\r\n";
    info << "OS:        " << SystemStats::getOperatingSystemName() << "\r\n";
    info << "Device:    " << (SystemStats::getDeviceManufacturer() + " " + SystemStats::getDeviceDescription()).trim() << "\r\n";
    info << "Admin:     " << (Platform::isRunningAsAdministrator() ? "Yes" : "No") << "\r\n\r\n";

    info << "CPU:       " << SystemStats::getCpuVendor() << " " << SystemStats::getCpuModel() << " "
         << SystemStats::getCpuSpeedInMegahertz() << " MHz\r\n";
    info << "Cores:     " << SystemStats::getNumPhysicalCpus() << " / " << SystemStats::getNumCpus() << "\r\n";
    info << "Memory:    " << juce::roundToInt (SystemStats::getMemorySizeInMegabytes() / 1024.0) << " GB" << "\r\n";

    for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto pixels = (display.totalArea.toDouble() * display.scale);
        const auto left = juce::roundToInt (pixels.getX()), top = juce::roundToInt (pixels.getY());
        const auto right = juce::roundToInt (pixels.getRight()), bottom = juce::roundToInt (pixels.getBottom());
        info << juce::String::formatted ("Display:   %d x %d @ %d%%\r\n", right - left, bottom - top,
                                         juce::roundToInt (display.scale * 100.0));
    }

    if (extraSystemInfo)
        info << extraSystemInfo();

    info << rule() << "\r\n\r\n";
    return info;
}

juce::String Logging::getPreviousLogs()
{
    const auto folder = getLogFolder();
    if (folder == juce::File())
        return {};

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    sortByCreationTime (files);

    juce::String text;
    for (int i = 0; i < files.size() - 1; ++i)
        text << Platform::readBoundedFile (files.getReference (i), maxPreviousLogSize).text() << rule() << "\r\n\r\n";
    return text;
}

juce::String Logging::getSupportInfo()
{
    auto report = getSystemInfo();
    if (hasLogFile())
        report << getPreviousLogs();

    for (auto& entry : getEntries())
        report << formatLogLine (entry) << "\r\n";
    return report;
}
} // namespace Kest
