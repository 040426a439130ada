#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Kest
{
class LoggingWindow;
struct LogWindowOptions;

/** The level of a log message. Levels are usually named by number: "logged at level 4" means
    logged with `error`. Any other value is accepted and logged with a blank tag. */
enum LogLevel : int
{
    debug = 0,
    log = 1,
    info = 2,
    warn = 3,
    error = 4
};

/** The process-wide logger.

    Every part of the program reports through the static `logMessage (text, level)`, from any
    thread. Each message becomes an entry in a list that lives for the whole run, a line in the
    run's log file (one file per start, flushed line by line), a line on the debugger output
    (standard error here) and a row in the logging window.

    The log holds no secrets: never log a password, a request's POST body or a cookie value.

    The logger is created on first use and deleted by `deleteInstance()` or, failing that, at the
    framework's shut-down. Messages logged after the framework has shut down, or on the thread
    that is creating or deleting the logger, still reach the debugger output but nothing else. */
class Logging : public juce::AsyncUpdater,
                public juce::DeletedAtShutdown,
                public juce::Logger
{
public:
    /** One logged message, stored by value. */
    struct Entry
    {
        juce::int64 time = 0; // whole seconds since 1970-01-01 UTC
        juce::String text;    // the message, unchanged
        int level = 0;        // the caller's level, not validated
    };

    /** Told about every new entry, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void newLogEntry (const Entry& entry) = 0;
    };

    /** The single instance, created on first use. Null after the framework has shut down and on
        the thread that is creating or deleting the logger. */
    static Logging* getInstance();

    /** Deletes the instance; a later getInstance() creates a fresh logger. */
    static void deleteInstance();

    /** Records one message. Callable from any thread; never fails visibly. */
    static void logMessage (const juce::String& text, LogLevel level);
    static void logMessage (const juce::String& text, int level) { logMessage (text, (LogLevel) level); }

    /** The framework's logger interface: logs at level 2. */
    void logMessage (const juce::String& text) override;

    /** Rotates the folder's old log files and starts this run's file there (created with its
        parents when missing). An empty juce::File closes the log file instead. */
    void setLogFolder (const juce::File& folder);

    /** True while this run's log file is open in `folder`. */
    bool isLoggingTo (const juce::File& folder);

    /** A copy of every entry of the run, oldest first. */
    juce::Array<Entry> getEntries();

    /** A copy of the entries of the run from the `first`th on, oldest first. */
    juce::Array<Entry> getEntries (int first);

    /** "<HH:MM:SS>: <TAG> - <text>", the time in local time, without a line ending. */
    static juce::String formatLogLine (const Entry& entry);

    /** The tag of a level: "DLOG", "LOG ", "INFO", "WARN", "ERR ", or three blanks for any other value. */
    static juce::String getLevelTag (int level);

    /** The name of a log file started at `startTime`: local time in compact ISO 8601 form with
        milliseconds and the UTC offset (or "Z"), then ".txt", as 20250131T140327.512+0100.txt. */
    static juce::String getLogFileName (juce::Time startTime);

    /** The system-information header of the support report. On the message thread (it reads the
        display list). */
    juce::String getSystemInfo();

    /** The earlier runs' log files in the log folder, oldest first, each followed by the rule. */
    juce::String getPreviousLogs();

    /** The whole support report: header, earlier runs (when a log file is open) and this run's
        lines. On the message thread, like the header. */
    juce::String getSupportInfo();

    /** The logging window, created hidden with `options` on the first call; later calls return
        the same window and ignore their options. Message thread only. */
    LoggingWindow* getWindow (const LogWindowOptions& options);

    /** Listeners are added and removed on the message thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** First line of the system-information header, as "Kest Zubit 3.1.1"; left out while empty. */
    juce::String creator;

    /** Appended to the system-information header before its closing rule when set. */
    std::function<juce::String()> extraSystemInfo;

    /** Lowest level that the logging window lists; it filters nothing else. */
    int displayLevel = 0;

private:
    friend class LoggingWindow; // logs its own failed save while the logger closes

    Logging();
    ~Logging() override; // through deleteInstance() or the framework's shut-down only

    void handleAsyncUpdate() override;
    void record (const juce::String& text, int level);
    juce::File getLogFolder();
    bool hasLogFile();

    static bool createInstance(); // with the instance lock held

    juce::CriticalSection lock; // guards entries, logFile and logFolder
    juce::Array<Entry> entries;
    juce::File logFolder;
    std::unique_ptr<juce::FileOutputStream> logFile;
    std::unique_ptr<LoggingWindow> window;
    juce::ListenerList<Listener> listeners;

    std::atomic<bool> anyListenerAdded { false };
    bool deletedThroughDeleteInstance = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Logging)
    JUCE_DECLARE_NON_COPYABLE (Logging)
};
} // namespace Kest
