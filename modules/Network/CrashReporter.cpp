/*
 * Finds crash minidumps of this program's version in the registered folders, zips each one newer
 * than the last upload and posts it to the crash server, and installs a crash handler that writes
 * a dump to a path fixed in advance. init records who and what is reporting, names the dump file
 * and installs the handler; startUpload arms the timer, whose callback starts the thread, and run
 * walks findCrashDumps, uploading in turn. The result is posted back to the message thread, where
 * the completion runs only while the reporter still lives. The destructor cancels an upload in
 * progress through currentUpload, under uploadLock, and then waits for the thread.
 */
#include "modules/Network/CrashReporter.h"
#include "modules/platform/TextInput.h"

#include "modules/Network/CurlInputStream.h"
#include "modules/core/Logging.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/Folders.h"

namespace Kest
{
namespace
{
// The longest answer of the crash server that is read.
constexpr juce::int64 maxReplyBytes = 64 * 1024;

// The dump file of this run, named at start-up because the crash handler must not allocate. A
// fixed buffer of 260 bytes, the classic path limit: a longer path installs no handler.
char dumpPath[260] = {};
} // namespace

CrashReporter::CrashReporter() : juce::Thread ("CrashReporter") {}

CrashReporter::~CrashReporter()
{
    // Cleared first: a completion that run has already posted finds the flag false and never calls
    // into a reporter that is gone.
    alive->store (false);
    stopTimer();
    signalThreadShouldExit();
    // The exit flag stops an upload that has not connected yet; cancelling stops one that already
    // has.
    cancelUpload();
    // The thread is never killed: an upload cut off above ends it promptly.
    if (! waitForThreadToExit (5000))
        waitForThreadToExit (-1);
}

void CrashReporter::init (const juce::String& productIdToUse, const juce::String& appNameToUse, const juce::String& versionToUse,
                          juce::File dumpFolder, int userIdToUse, juce::String uploadUrlToUse)
{
    productId = productIdToUse;
    appName = appNameToUse;
    version = versionToUse;
    userId = userIdToUse;
    uploadUrl = uploadUrlToUse;
    // A folder with an empty path is still added, and findCrashDumps skips it.
    dumpFolders.add (dumpFolder);

    if (dumpFolder.getFullPathName().isEmpty())
        return;

    dumpFolder.createDirectory();
    const auto date = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    const auto path = dumpFolder.getNonexistentChildFile (appName + " " + version + " " + date, ".dmp", true).getFullPathName();
    // Cleared before the length check, so a path that is too long leaves writeMiniDump writing
    // nothing, even if an earlier init installed the handler.
    dumpPath[0] = 0;
    // There must be room for the terminating zero: a path of 259 bytes fits, and one of 260 is
    // refused.
    if (path.getNumBytesAsUTF8() >= sizeof (dumpPath))
        return;

    path.copyToUTF8 (dumpPath, sizeof (dumpPath));
    Platform::prepareCrashDump (productId, appName, version);
    Platform::setCrashHandler (writeMiniDump);
}

void CrashReporter::startUpload (int delayMs, juce::Time lastUploadTimeToUse, std::function<void (bool, juce::Time)> completion)
{
    lastUploadTime = lastUploadTimeToUse;
    onUploadFinished = std::move (completion);
    startTimer (delayMs);
}

void CrashReporter::timerCallback()
{
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

void CrashReporter::run()
{
    // Starts at the last upload time, so a run that sends nothing hands that same time back.
    auto newest = lastUploadTime;
    bool success = true;

    // Whatever happens on the way (a file that cannot be read, memory that cannot be had), the
    // run ends with its completion.
    try
    {
        for (const auto& dump : findCrashDumps())
        {
            if (threadShouldExit())
                break;
            const juce::Time modified (Platform::fileStatus (dump.getFullPathName()).modifiedMs);
            if (modified <= lastUploadTime)
                continue;
            // The first failed upload ends the loop; newest then covers only the dumps sent before
            // it.
            if (! uploadCrashDump (dump))
            {
                success = false;
                break;
            }
            if (modified > newest)
                newest = modified;
        }
    }
    catch (const std::exception& e)
    {
        Logging::logMessage ("Crash upload failed: " + juce::String (e.what()), LogLevel::error);
        success = false;
    }

    // A reporter that is being destroyed posts no completion.
    if (threadShouldExit())
        return;

    // The lambda keeps its own copy of the alive handle, so it can check the flag without touching
    // the reporter.
    juce::MessageManager::callAsync ([this, token = alive, success, newest]
                                     {
                                         if (token->load() && onUploadFinished)
                                             onUploadFinished (success, newest);
                                     });
}

juce::Array<juce::File> CrashReporter::findCrashDumps()
{
    juce::Array<juce::File> dumps;
    for (const auto& folder : dumpFolders)
    {
        if (folder.getFullPathName().isEmpty())
            continue;
        for (const auto& name : Platform::namesOfFilesIn (folder.getFullPathName()))
        {
            if (! name.matchesWildcard ("*.dmp", false))
                continue;
            const auto file = folder.getChildFile (name);
            // A minidump of this program is a few megabytes at most.
            const auto read = Platform::readBoundedFile (file, 256 * 1024 * 1024);
            if (read.wasRead() && dumpHasVersion (read.bytes, version))
                dumps.addIfNotAlreadyThere (file);
        }
    }
    return dumps;
}

bool CrashReporter::dumpHasVersion (const juce::MemoryBlock& dump, const juce::String& wantedVersion)
{
    const auto* bytes = static_cast<const juce::uint8*> (dump.getData());
    const auto size = (juce::uint64) dump.getSize();
    // Minidump header: "MDMP", then the stream count at offset 8 and the offset of the stream
    // directory at 12.
    if (size < 32 || std::memcmp (bytes, "MDMP", 4) != 0)
        return false;

    auto read32 = [bytes] (juce::uint64 offset) { return (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + offset); };
    const auto numStreams = read32 (8);
    const auto directory = read32 (12);

    for (juce::uint64 i = 0; i < numStreams; ++i)
    {
        // Each directory entry is 12 bytes: the stream type first, and the stream's offset at +8.
        // A 32-bit value times 108 or 12 cannot wrap in 64 bits, so these bounds checks hold.
        const auto entry = directory + 12 * i;
        if (entry + 12 > size)
            return false;
        if (read32 (entry) != 4) // the module list
            continue;

        const auto list = read32 (entry + 8);
        if (list + 4 > size)
            return false;
        const auto numModules = read32 (list);
        // Each module entry is 108 bytes. For example, a list at offset 1000 with 3 modules needs
        // 1000 + 4 + 324 = 1328 bytes.
        if (list + 4 + 108 * numModules > size)
            return false;

        for (juce::uint64 m = 0; m < numModules; ++m)
        {
            const auto module = list + 4 + 108 * m;
            // The name's offset is checked, along with the length stored there, before the entry
            // counts as well formed.
            const auto name = read32 (module + 20);
            if (name + 4 > size || name + 4 + read32 (name) > size)
                return false;

            // File version words: most significant 0x00020005 and least significant 0x00030000
            // give "2.5.3". The fourth part is ignored, and any module whose version matches is
            // enough.
            const auto mostSignificant = read32 (module + 32);
            const auto leastSignificant = read32 (module + 36);
            const auto text = juce::String (mostSignificant >> 16) + "." + juce::String (mostSignificant & 0xffff) + "."
                              + juce::String (leastSignificant >> 16);
            if (text == wantedVersion)
                return true;
        }
    }
    return false;
}

bool CrashReporter::uploadCrashDump (const juce::File& dump)
{
    // Without a user no upload is made, and run reports this as a failure.
    if (userId == 0)
        return false;

    Logging::logMessage ("Uploading crash log: " + dump.getFullPathName(), LogLevel::info);

    // Our own private temporary folder: nobody else can put a file or a link in the zip's place.
    const auto zip = Platform::privateTempFolder().getNonexistentChildFile (dump.getFileNameWithoutExtension(), ".zip", true);
    // The zip is removed however this function is left.
    const juce::ScopeGuard removeZip { [&zip] { zip.deleteFile(); } };
    {
        juce::ZipFile::Builder archive;
        archive.addFile (dump, 9, dump.getFileName());

        juce::FileOutputStream out (zip);
        if (out.failedToOpen())
        {
            Logging::logMessage ("Could not create temp file: " + zip.getFullPathName(), LogLevel::error);
            return false;
        }
        bool written = archive.writeToStream (out, nullptr);
        out.flush();
        if (! written || out.getStatus().failed())
        {
            Logging::logMessage ("Could not write to temp file: " + zip.getFullPathName(), LogLevel::error);
            return false;
        }
    }

    const auto form = juce::URL (uploadUrl)
                          .withParameter ("product", productId)
                          .withParameter ("platform", "win")
                          .withParameter ("version", version)
                          .withParameter ("userID", juce::String (userId));
    CurlInputStream stream (form, true);
    stream.withFileToUpload ("files", zip, "application/zip").withConnectionTimeout (5000);

    // The destructor may cut the upload off through this pointer: it is cleared before the
    // stream goes, however this function is left.
    {
        const juce::ScopedLock sl (uploadLock);
        currentUpload = &stream;
    }
    // The stream was declared first, so this guard runs before the stream is destroyed and clears
    // the pointer under the lock.
    const juce::ScopeGuard forgetStream { [this]
    {
        const juce::ScopedLock sl (uploadLock);
        currentUpload = nullptr;
    } };

    // Checked after the stream is registered: a destructor that ran before registration found no
    // stream to cancel, so its exit request is caught here.
    if (threadShouldExit() || ! stream.connect (nullptr))
        return false;

    return readUploadReply (stream);
}

bool CrashReporter::readUploadReply (juce::InputStream& stream)
{
    // The answer is a short JSON object; anything longer is no answer of the crash server.
    const auto body = readWholeBody (stream, maxReplyBytes);
    if (! body.has_value())
        return false;
    const auto reply = Platform::parseJson (Platform::textFromUtf8 (*body));
    // Only a JSON object whose "status" is exactly "success" counts as an upload that was taken.
    return reply.isObject() && reply.getProperty ("status", {}).toString() == "success";
}

void CrashReporter::cancelUpload()
{
    const juce::ScopedLock sl (uploadLock);
    if (currentUpload != nullptr)
        currentUpload->cancel();
}

void CrashReporter::writeMiniDump (const Platform::CrashContext* exceptionInfo)
{
    // Runs inside the crash handler: it reads only the fixed buffer and allocates nothing.
    if (dumpPath[0] == 0 || ! Platform::isCrashDumpPrepared())
        return;
    Platform::writeCrashDump (dumpPath, exceptionInfo);
}

juce::String CrashReporter::getPreparedDumpPath()
{
    // Empty when init prepared no path.
    return juce::String::fromUTF8 (dumpPath);
}
} // namespace Kest
