/*
 * Tests the crash reporter from both ends. Small dump files are built by hand, placed in a scratch
 * crash folder with chosen modification times, and then an upload run is checked for which files
 * it picks, what the test server receives and which time the completion reports. Parameterized
 * cases make the server fail in several ways and check that the dump stays and the old time comes
 * back. Another group starts this same program as a child that runs a hidden test, crashes it
 * after init, and parses the dump it leaves with the Dump reader. The fixture counts log lines
 * only from its own start and removes the crash handler after each test.
 */
#include <gtest/gtest.h>

#include "modules/Network/CrashReporter.h"
#include "modules/core/Logging.h"
#include "modules/platform/CrashHandler.h"
#include "modules/platform/FileStatus.h"
#include "modules/platform/Folders.h"
#include "modules/platform/Process.h"
#include "tests/Network/NetworkFixture.h"
#include "tests/support/ScratchFolder.h"

#include <csignal>
#include <dlfcn.h>
#include <string_view>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Kest::CrashReporter;

// Reference time of the last successful upload, in milliseconds. Dumps are stamped before it, at
// it, or after it to test the "newer than" rule.
const juce::int64 lastUploadMs = 1'700'000'000'000;

// noinline keeps this a real frame at a fixed place, so the child's backtrace and faulting
// instruction can be matched against its first 32 bytes. volatile keeps the store from being
// dropped.
[[gnu::noinline]] void writeTo (volatile int* address) { *address = 1; }

/** Where writeTo lies, relative to the start of the program's image. */
juce::uint64 offsetOfWriteTo()
{
    // dli_fbase is the load base of the image that holds writeTo. Subtracting it gives an offset
    // that still holds in the child, whose image may load elsewhere. The test adds it to the
    // module base read from the dump.
    Dl_info info {};
    dladdr (reinterpret_cast<void*> (&writeTo), &info);
    return (juce::uint64) (reinterpret_cast<std::uintptr_t> (&writeTo) - reinterpret_cast<std::uintptr_t> (info.dli_fbase));
}

// Local date in the year-month-day form that dump file names use, so expected names can be built.
juce::String today() { return juce::Time::getCurrentTime().formatted ("%Y-%m-%d"); }

//==============================================================================
/** Reads the parts of a dump the tests look at. */
struct Dump
{
    juce::MemoryBlock data;

    size_t size() const { return data.getSize(); }
    const juce::uint8* at (size_t offset) const { return static_cast<const juce::uint8*> (data.getData()) + offset; }
    // Little-endian reads that return 0 past the end instead of reading outside the block, so a
    // short or malformed dump fails an expectation rather than crashing the test.
    juce::uint32 u32 (size_t offset) const { return offset + 4 <= size() ? juce::ByteOrder::littleEndianInt (at (offset)) : 0; }
    juce::uint64 u64 (size_t offset) const { return offset + 8 <= size() ? juce::ByteOrder::littleEndianInt64 (at (offset)) : 0; }

    /** Offset and size of the first stream of a type. */
    std::optional<std::pair<size_t, size_t>> stream (juce::uint32 type) const
    {
        // The header holds the stream count at offset 8 and the directory offset at 12. Each
        // directory entry is 12 bytes: type, size, offset. In makeDump's output with one module,
        // the second entry at 44 has type 4, size 112 and offset 64, so this returns (64, 112).
        for (juce::uint32 i = 0; i < u32 (8); ++i)
        {
            const auto entry = u32 (12) + 12 * (size_t) i;
            if (u32 (entry) == type)
                return std::make_pair ((size_t) u32 (entry + 8), (size_t) u32 (entry + 4));
        }
        return std::nullopt;
    }

    // module is the offset of a module entry. The word 20 bytes in points at a byte length
    // followed by UTF-16 text, and the length is halved to count characters: makeDump's length 4
    // gives "ab".
    juce::String moduleName (size_t module) const
    {
        const auto name = u32 (module + 20);
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (at (name + 4))),
                             u32 (name) / 2);
    }

    // A plain byte search over the whole dump, used to show a string is absent in either encoding.
    bool contains (const juce::MemoryBlock& needle) const
    {
        const std::string_view hay (static_cast<const char*> (data.getData()), size());
        return hay.find (std::string_view (static_cast<const char*> (needle.getData()), needle.getSize())) != std::string_view::npos;
    }
};

/** A small dump with one module list whose modules carry the given versions. */
juce::MemoryBlock makeDump (const juce::StringArray& moduleVersions, bool nameInsideFile = true)
{
    juce::MemoryOutputStream out;
    const auto numModules = (juce::uint32) moduleVersions.size();
    // Layout: 32-byte header, directory of two 12-byte entries at 32, an 8-byte stream of another
    // kind at 56, the module list at 64 (count, then 108-byte entries), and one shared name after
    // it. For two modules the name sits at 64 + 4 + 216 = 284.
    const juce::uint32 directory = 32, otherStream = directory + 24, list = otherStream + 8;
    const juce::uint32 names = list + 4 + 108 * numModules;
    // Header: signature, a fixed word, the stream count, then the directory offset, padded with
    // zeros up to 32.
    out.write ("MDMP", 4);
    out.writeInt (0xa793);
    out.writeInt (2);         // streams
    out.writeInt ((int) directory);
    while (out.getPosition() < directory)
        out.writeByte (0);
    // The unrelated stream is listed first, so a reader has to skip an entry of another type to
    // find the module list.
    out.writeInt (0x47670001), out.writeInt (8), out.writeInt ((int) otherStream); // a stream of another kind first
    out.writeInt (4), out.writeInt ((int) (4 + 108 * numModules)), out.writeInt ((int) list);
    out.writeInt64 (0);
    out.writeInt ((int) numModules);
    for (const auto& version : moduleVersions)
    {
        const auto parts = juce::StringArray::fromTokens (version, ".", "");
        juce::uint8 entry[108] {};
        // Every module points at the same name. With nameInsideFile false the offset lies far
        // beyond the file, and the first test shows such a dump is not listed by findCrashDumps.
        const juce::uint32 nameOffset = nameInsideFile ? names : 100000;
        // Major goes in the high 16 bits and minor in the low 16 bits of the first version word;
        // patch goes in the high 16 bits of the second; any fourth part is ignored. "3.1.1" gives
        // 0x00030001 and 0x00010000.
        const juce::uint32 ms = (juce::uint32) (parts[0].getIntValue() << 16 | parts[1].getIntValue());
        const juce::uint32 ls = (juce::uint32) (parts[2].getIntValue() << 16);
        for (int i = 0; i < 4; ++i)
        {
            // Written byte by byte, least significant first: name offset at 20, the two version
            // words at 32 and 36.
            entry[20 + i] = (juce::uint8) (nameOffset >> (8 * i));
            entry[32 + i] = (juce::uint8) (ms >> (8 * i));
            entry[36 + i] = (juce::uint8) (ls >> (8 * i));
        }
        out.write (entry, sizeof (entry));
    }
    // The name's byte length, two UTF-16 units, a terminating unit.
    out.writeInt (4); // the module name "ab"
    out.write ("a\0b\0\0\0", 6);
    return out.getMemoryBlock();
}

// UTF-16 form writes each character as one little-endian 16-bit unit, enough for the ASCII text
// searched for here.
juce::MemoryBlock bytesOf (const juce::String& text, bool utf16)
{
    if (! utf16)
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::MemoryOutputStream out;
    for (auto c : text)
        out.writeShort ((short) c);
    return out.getMemoryBlock();
}

//==============================================================================
class CrashReporterTest : public Kest::Test::NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // logged() only looks past this index, so lines left in the shared log by earlier tests
        // are not counted.
        logBefore = Kest::Logging::getInstance()->getEntries().size();
    }

    void TearDown() override
    {
        // Removes whatever handler a test's init installed, so it cannot outlive the test.
        Kest::Platform::setCrashHandler (nullptr);
        NetworkTest::TearDown();
    }

    struct Completion
    {
        bool called = false, success = false;
        juce::Time time;
    };

    // The modification time is what the reporter compares with the last upload time, so every dump
    // gets an explicit one.
    juce::File writeDump (const juce::String& name, const juce::MemoryBlock& bytes, juce::int64 modifiedMs)
    {
        const auto file = crashes.getChildFile (name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_TRUE (Kest::Platform::setFileModificationTime (file.getFullPathName(), modifiedMs));
        return file;
    }

    // A non-zero user id by default; with 0 the NoUserId case shows no request is made at all.
    void init (CrashReporter& reporter, int userId = 999999)
    {
        reporter.init ("zubit", "Kest Zubit", "3.1.1", crashes, userId, url ("/crash/"));
    }

    /** One upload run as the application starts it, pumped until its completion arrives. */
    Completion upload (CrashReporter& reporter, juce::int64 lastMs)
    {
        // Shared so the completion can still write safely if it runs after this function returned.
        // The expectation inside catches a second call.
        auto result = std::make_shared<Completion>();
        reporter.startUpload (10, juce::Time (lastMs), [result] (bool success, juce::Time time)
                              {
                                  EXPECT_FALSE (result->called) << "the completion ran twice";
                                  *result = { true, success, time };
                              });
        EXPECT_TRUE (pumpUntil ([result] { return result->called; }));
        // Waits for the reporter's thread to end before the result is read and before the caller
        // destroys the reporter.
        reporter.stopThread (10000);
        return *result;
    }

    /** How often this test logged the line. */
    int logged (const juce::String& line) const
    {
        const auto entries = Kest::Logging::getInstance()->getEntries();
        int n = 0;
        for (int i = logBefore; i < entries.size(); ++i)
            n += entries[i].text == line ? 1 : 0;
        return n;
    }

    // Zip files left in the private temp folder. Each upload run is expected to remove the ones it
    // made.
    static juce::Array<juce::File> zipsLeft()
    {
        return Kest::Platform::privateTempFolder().findChildFiles (juce::File::findFiles, false, "*.zip");
    }

    int logBefore = 0;
    Kest::Test::ScratchFolder scratch;
    // Not created here: init creates it, as the first test checks.
    juce::File crashes = scratch / "crashes";
};

// Nine files: findCrashDumps lists only .dmp files directly in the folder with a well-formed
// header and module name that carry this version, whatever their time. The upload then sends only
// those strictly newer than the last upload, and reports the newest sent time.
TEST_F (CrashReporterTest, UploadsTheDumpsOfThisVersionNewerThanTheLastUploadAndKeepsThem)
{
    {
        // No dumps yet: the run still completes, successfully and with the time it was given.
        CrashReporter reporter;
        init (reporter);
        EXPECT_TRUE (crashes.isDirectory());
        // Name the handler will write to on a crash: program name, version and today's date, in
        // the crash folder.
        EXPECT_EQ (CrashReporter::getPreparedDumpPath(), crashes.getChildFile ("Kest Zubit 3.1.1 " + today() + ".dmp").getFullPathName());
        EXPECT_EQ (crashes.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "no dump before a crash";
        const auto done = upload (reporter, lastUploadMs);
        EXPECT_TRUE (done.success);
        EXPECT_EQ (done.time.toMilliseconds(), lastUploadMs);
        EXPECT_EQ (requestsFor ("/crash/"), 0);
    }

    const auto older = writeDump ("Kest Zubit 3.1.1 2026-01-01.dmp", makeDump ({ "3.1.1" }), lastUploadMs + 1000);
    // The version is carried by the second module here, so the check must look past the first
    // module.
    const auto newer = writeDump ("Kest Zubit 3.1.1 2026-01-02.dmp", makeDump ({ "6.1.7601", "3.1.1" }), lastUploadMs + 60123);
    writeDump ("Kest Zubit 3.0.9 2026-01-03.dmp", makeDump ({ "3.0.9" }), lastUploadMs + 90000);   // another version
    writeDump ("sent before.dmp", makeDump ({ "3.1.1" }), lastUploadMs);                             // as old as the last upload
    writeDump ("short.dmp", juce::MemoryBlock ("MDMP0123456789012345678", 24), lastUploadMs + 5000);
    writeDump ("unsigned.dmp", juce::MemoryBlock (64, true), lastUploadMs + 5000);
    writeDump ("broken name.dmp", makeDump ({ "3.1.1" }, false), lastUploadMs + 5000);              // module name outside the file
    writeDump ("notes.txt", makeDump ({ "3.1.1" }), lastUploadMs + 5000);
    writeDump ("sub/nested.dmp", makeDump ({ "3.1.1" }), lastUploadMs + 5000);

    juce::int64 reported = 0;
    {
        CrashReporter reporter;
        init (reporter);
        juce::StringArray found;
        for (const auto& file : reporter.findCrashDumps())
            found.add (file.getFileName());
        // Sorted so the order in which the folder is read does not matter.
        found.sort (false);
        EXPECT_EQ (found.joinIntoString ("|"), "Kest Zubit 3.1.1 2026-01-01.dmp|Kest Zubit 3.1.1 2026-01-02.dmp|sent before.dmp");

        const auto done = upload (reporter, lastUploadMs);
        EXPECT_TRUE (done.success);
        // The newest modification time among the sent dumps, which the application stores for the
        // next start.
        EXPECT_EQ (done.time.toMilliseconds(), lastUploadMs + 60123);
        reported = done.time.toMilliseconds();
    }

    const auto stored = server().uploads();
    ASSERT_EQ (stored.size(), 2u);
    juce::StringArray sent;
    for (const auto& entry : stored)
    {
        EXPECT_EQ (entry["fields"], nlohmann::json ({ { "product", "zubit" }, { "platform", "win" }, { "version", "3.1.1" }, { "userID", "999999" } }));
        ASSERT_EQ (entry["files"].size(), 1u);
        const auto& file = entry["files"][0];
        EXPECT_EQ (file["field"], "files");
        EXPECT_EQ (file["contentType"], "application/zip");

        // The zip holds the dump under its own name, byte for byte.
        const auto dump = crashes.getChildFile (juce::String (file["filename"].get<std::string>()).upToLastOccurrenceOf (".zip", false, false) + ".dmp");
        sent.add (dump.getFileName());
        juce::ZipFile zip (juce::File (juce::String (file["path"].get<std::string>())));
        ASSERT_EQ (zip.getNumEntries(), 1);
        EXPECT_EQ (zip.getEntry (0)->filename, dump.getFileName());
        std::unique_ptr<juce::InputStream> content (zip.createStreamForEntry (0));
        ASSERT_NE (content, nullptr);
        juce::MemoryBlock unpacked, original;
        content->readIntoMemoryBlock (unpacked);
        ASSERT_TRUE (dump.loadFileAsData (original));
        EXPECT_EQ (unpacked, original);
        // One log line for each dump sent.
        EXPECT_EQ (logged ("Uploading crash log: " + dump.getFullPathName()), 1);
    }
    sent.sort (false);
    EXPECT_EQ (sent.joinIntoString ("|"), older.getFileName() + "|" + newer.getFileName());
    EXPECT_TRUE (older.existsAsFile() && newer.existsAsFile()) << "dumps stay; the stored time keeps them from being sent again";
    EXPECT_TRUE (zipsLeft().isEmpty());

    // The next start, given the reported time, sends nothing again.
    CrashReporter next;
    init (next);
    const auto again = upload (next, reported);
    EXPECT_TRUE (again.success);
    EXPECT_EQ (again.time.toMilliseconds(), reported);
    EXPECT_EQ (server().uploads().size(), 2u);
}

/** An answer that begins like a success but goes on far longer than any answer of the server. */
const std::string& longReplyFault()
{
    // A success body padded with 100000 spaces, which the reporter must reject. Kept in a function
    // static so the c_str() passed to the instantiation stays valid.
    static const std::string fault = nlohmann::json::array ({ { { "status", 200 },
                                                                 { "body", "{\"status\":\"success\"}" + std::string (100000, ' ') } } })
                                         .dump();
    return fault;
}

struct FailedUpload
{
    const char* name;
    const char* faults; // for "/crash/"; null: none
    int userId;
    int requests;       // expected requests to "/crash/"
};

// Lets gtest print the case by name instead of raw bytes.
void PrintTo (const FailedUpload& c, std::ostream* out) { *out << c.name; }

class CrashUploadFailure : public CrashReporterTest, public testing::WithParamInterface<FailedUpload>
{
};

// Whatever the failure, the completion reports false with the time it was given, the dump is kept,
// and each request made is logged exactly once.
TEST_P (CrashUploadFailure, KeepsTheDumpAndReportsFailureWithTheOldTime)
{
    const auto& c = GetParam();
    if (c.faults != nullptr)
        setFaults ("/crash/", c.faults, true);
    const auto dump = writeDump ("Kest Zubit 3.1.1 2026-02-03.dmp", makeDump ({ "3.1.1" }), lastUploadMs + 1000);

    CrashReporter reporter;
    init (reporter, c.userId);
    const auto done = upload (reporter, lastUploadMs);
    EXPECT_FALSE (done.success);
    EXPECT_EQ (done.time.toMilliseconds(), lastUploadMs);
    EXPECT_EQ (requestsFor ("/crash/"), c.requests);
    EXPECT_EQ (logged ("Uploading crash log: " + dump.getFullPathName()), c.requests);
    EXPECT_TRUE (dump.existsAsFile());
    EXPECT_TRUE (zipsLeft().isEmpty());
}

// NoUserId sets no faults: the zero user id alone makes the run fail without any request.
INSTANTIATE_TEST_SUITE_P (Replies, CrashUploadFailure,
                          testing::Values (FailedUpload { "ServerError", R"([{"status": 500}])", 999999, 1 },
                                           FailedUpload { "ErrorStatus", R"([{"status": 200, "body": "{\"status\":\"error\"}"}])", 999999, 1 },
                                           FailedUpload { "NotJson", R"([{"status": 200, "body": "success"}])", 999999, 1 },
                                           FailedUpload { "ConnectionReset", R"([{"reset": true}])", 999999, 1 },
                                           FailedUpload { "LengthBeyondMemory",
                                                          R"([{"contentLength": false, "headers": {"content-length": "1125899906842624", "connection": "close"}}])",
                                                          999999, 1 },
                                           FailedUpload { "ReplyLongerThanAnyAnswer", longReplyFault().c_str(), 999999, 1 },
                                           FailedUpload { "NoUserId", nullptr, 0, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A reporter destroyed before its work is done never calls the completion, keeps the dump and
// leaves no zip.
TEST_F (CrashReporterTest, DestroyedWhileWaitingOrUploadingDeliversNoCompletion)
{
    const auto dump = writeDump ("Kest Zubit 3.1.1 2026-02-03.dmp", makeDump ({ "3.1.1" }), lastUploadMs + 1000);
    auto called = std::make_shared<bool> (false);
    const auto completion = [called] (bool, juce::Time) { *called = true; };

    {
        // Quitting during the start-up delay: nothing is sent.
        CrashReporter reporter;
        init (reporter);
        // The 200 ms start-up delay has not passed when the reporter is destroyed at the end of
        // this block.
        reporter.startUpload (200, juce::Time (lastUploadMs), completion);
    }
    ASSERT_TRUE (Kest::Test::runPostedMessages());

    {
        // Quitting while the server holds the upload: the upload is cut off, the thread ends.
        setFaults ("/crash/", R"([{"delayMs": 60000}])");
        CrashReporter reporter;
        init (reporter);
        reporter.startUpload (0, juce::Time (lastUploadMs), completion);
        ASSERT_TRUE (pumpUntil ([] { return requestsFor ("/crash/") >= 1; }));
        // A request the first reporter sent, before it was gone, reached the server before this one.
        EXPECT_EQ (requestsFor ("/crash/"), 1) << "the reporter quit during its start-up delay sent nothing";
    }
    // Runs anything the ended thread posted, so a late completion would show up in called.
    ASSERT_TRUE (Kest::Test::runPostedMessages()); // what the thread posted before it ended has run
    EXPECT_FALSE (*called);
    EXPECT_TRUE (dump.existsAsFile());
    EXPECT_TRUE (zipsLeft().isEmpty());
}

//==============================================================================
// Crashes, each in a child process of its own.

const char* const crashModeVariable = "KEST_TEST_CRASH_MODE";
const char* const crashFolderVariable = "KEST_TEST_CRASH_FOLDER";
const char* const secret = "hunter2-not-for-any-dump";

struct Crash
{
    const char* mode;
    int signal;
    bool faultAtAddress;  // a real fault at address 0x10
    bool earlierDump;     // a dump of an earlier run of the same day is there
    bool longPath;        // the dump path does not fit the handler's buffer
};

void PrintTo (const Crash& c, std::ostream* out) { *out << c.mode; }

class CrashInChild : public CrashReporterTest, public testing::WithParamInterface<Crash>
{
};

// Starts this program again, filtered to the hidden child test. A child killed by a signal is
// expected to exit with 128 plus its number, and to have printed "initialised" before the crash.
TEST_P (CrashInChild, LeavesOneDumpAndDiesOfItsSignal)
{
    const auto& c = GetParam();
    auto folder = crashes;
    // Two nested folders of 200 and 60 characters push the dump path beyond the handler's buffer.
    // createDirectory makes both.
    if (c.longPath)
        folder = crashes.getChildFile (juce::String::repeatedString ("d", 200)).getChildFile (juce::String::repeatedString ("e", 60));
    ASSERT_TRUE (folder.createDirectory());

    const auto date = today();
    const auto firstName = folder.getChildFile ("Kest Zubit 3.1.1 " + date + ".dmp");
    if (c.earlierDump)
    {
        // A file of the same name from an earlier run makes the handler write "(2)" before the
        // extension and leave the earlier file alone.
        ASSERT_TRUE (firstName.replaceWithText ("earlier"));
    }

    Kest::Platform::ChildProcess child;
    Kest::Platform::ChildProcess::Options options;
    options.captureOutput = true;
    options.environment = { juce::String (crashModeVariable) + "=" + c.mode, juce::String (crashFolderVariable) + "=" + folder.getFullPathName() };
    ASSERT_TRUE (child.start ({ Kest::Platform::currentExecutable().getFullPathName(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=CrashReporterChild.DISABLED_CrashesAfterInit" },
                              options));
    const auto output = child.readAllOutput();
    EXPECT_EQ (child.waitForExit (60000), 128 + c.signal) << output;
    EXPECT_TRUE (output.contains ("initialised")) << output;

    auto files = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
    if (c.longPath)
    {
        // With the path too long no handler was installed, so the folder stays empty.
        EXPECT_TRUE (files.isEmpty()) << "no handler for a path the buffer cannot hold";
        return;
    }
    const auto dumpName = c.earlierDump ? folder.getChildFile ("Kest Zubit 3.1.1 " + date + "(2).dmp") : firstName;
    ASSERT_EQ (files.size(), c.earlierDump ? 2 : 1);
    ASSERT_TRUE (dumpName.existsAsFile()) << files[0].getFileName();
    if (c.earlierDump)
    {
        EXPECT_EQ (firstName.loadFileAsString(), "earlier");
    }

    Dump dump;
    ASSERT_TRUE (dumpName.loadFileAsData (dump.data));
    ASSERT_GE (dump.size(), 32u);
    EXPECT_EQ (std::string ((const char*) dump.at (0), 4), "MDMP");
    EXPECT_TRUE (CrashReporter::dumpHasVersion (dump.data, "3.1.1"));
    EXPECT_FALSE (CrashReporter::dumpHasVersion (dump.data, "3.1.0"));

    // The exception stream: the test expects a non-zero thread id at offset 0, the signal number
    // at 8 and, for a real fault, the address 0x10 at 24.
    const auto exception = dump.stream (6);
    ASSERT_TRUE (exception.has_value());
    EXPECT_NE (dump.u32 (exception->first), 0u) << "thread id";
    EXPECT_EQ (dump.u32 (exception->first + 8), (juce::uint32) c.signal);
    if (c.faultAtAddress)
    {
        EXPECT_EQ (dump.u64 (exception->first + 24), 0x10u);
    }

    // The first module must be the program. Its base is read at offset 0 and its size at 8, giving
    // the address range frames are checked against.
    const auto modules = dump.stream (4);
    ASSERT_TRUE (modules.has_value());
    ASSERT_GE (dump.u32 (modules->first), 1u);
    const auto program = modules->first + 4;
    EXPECT_EQ (dump.moduleName (program), Kest::Platform::currentExecutable().getFullPathName());
    const auto base = dump.u64 (program), end = base + dump.u32 (program + 8);

    // Frame count at the start of the backtrace stream, then 64-bit frame addresses from offset 8.
    const auto trace = dump.stream (Kest::Platform::crashStreamBacktrace);
    ASSERT_TRUE (trace.has_value());
    const auto frames = dump.u32 (trace->first);
    ASSERT_GT (frames, 0u);
    bool inProgram = false, inFaultingFunction = false;
    const auto faultingFunction = base + offsetOfWriteTo();
    for (juce::uint32 i = 0; i < frames; ++i)
    {
        const auto frame = dump.u64 (trace->first + 8 + 8 * i);
        inProgram = inProgram || (frame >= base && frame < end);
        inFaultingFunction = inFaultingFunction || (frame >= faultingFunction && frame < faultingFunction + 32);
    }
    EXPECT_TRUE (inProgram) << "the backtrace reaches the crashing code";
    if (c.faultAtAddress)
    {
        EXPECT_TRUE (inFaultingFunction) << "the backtrace goes through the signal to the faulting function";
        // For a real fault the test expects the word at 32 to be 1 and the address at 40 to lie
        // within writeTo's first 32 bytes.
        const auto instruction = dump.u64 (exception->first + 40);
        EXPECT_EQ (dump.u32 (exception->first + 32), 1u);
        EXPECT_TRUE (instruction >= faultingFunction && instruction < faultingFunction + 32);
    }

    const auto info = dump.stream (Kest::Platform::crashStreamProgram);
    ASSERT_TRUE (info.has_value());
    // The program stream is plain key=value lines taken from init's arguments.
    EXPECT_EQ (std::string ((const char*) dump.at (info->first), info->second), "product=zubit\nname=Kest Zubit\nversion=3.1.1\n");

    // Neither the heap copy nor the stack copy of the secret may appear, in either encoding.
    EXPECT_FALSE (dump.contains (bytesOf (secret, false)));
    EXPECT_FALSE (dump.contains (bytesOf (secret, true)));

    // With the earlier file present, the next start uploads from time 0. The earlier file is not a
    // valid dump, so only the crash dump is sent, and its modification time is what comes back.
    if (! c.earlierDump)
        return;
    // The next start sends it.
    CrashReporter next;
    next.init ("zubit", "Kest Zubit", "3.1.1", folder, 999999, url ("/crash/"));
    const auto done = upload (next, 0);
    EXPECT_TRUE (done.success);
    EXPECT_EQ (done.time.toMilliseconds(), Kest::Platform::fileStatus (dumpName.getFullPathName()).modifiedMs);
    const auto stored = server().uploads();
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (stored[0]["files"][0]["filename"], (dumpName.getFileNameWithoutExtension() + ".zip").toStdString());
}

// segv-thread faults on another thread; long-path also faults but expects no dump at all.
INSTANTIATE_TEST_SUITE_P (Signals, CrashInChild,
                          testing::Values (Crash { "segv", SIGSEGV, true, false, false },
                                           Crash { "segv-thread", SIGSEGV, true, false, false },
                                           Crash { "abort", SIGABRT, false, true, false },
                                           Crash { "fpe", SIGFPE, false, false, false },
                                           Crash { "bus", SIGBUS, false, false, false },
                                           Crash { "ill", SIGILL, false, false, false },
                                           Crash { "long-path", SIGSEGV, true, false, true }),
                          [] (const auto& info)
                          { return juce::String (info.param.mode).replace ("-", "_").toStdString(); });

// A process whose faults others catch (a sanitizer's or a fuzzer's handler) keeps their handler,
// whether the reporter comes before or after: the fault reaches that handler and no dump is written.
class CrashKeptByOthers : public CrashReporterTest, public testing::WithParamInterface<const char*>
{
};

// The child exits with 42 from othersHandler, which shows the fault reached it, and no file
// appears anywhere under the crash folder.
TEST_P (CrashKeptByOthers, ReachesTheirHandlerAndWritesNoDump)
{
    ASSERT_TRUE (crashes.createDirectory());
    Kest::Platform::ChildProcess child;
    Kest::Platform::ChildProcess::Options options;
    options.captureOutput = true;
    options.environment = { juce::String (crashModeVariable) + "=" + GetParam(), juce::String (crashFolderVariable) + "=" + crashes.getFullPathName() };
    ASSERT_TRUE (child.start ({ Kest::Platform::currentExecutable().getFullPathName(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=CrashReporterChild.DISABLED_CrashesAfterInit" },
                              options));
    const auto output = child.readAllOutput();
    EXPECT_EQ (child.waitForExit (60000), 42) << output;
    EXPECT_TRUE (output.contains ("the handler that was there")) << output;
    EXPECT_TRUE (crashes.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Order, CrashKeptByOthers, testing::Values ("kept-before-init", "kept-after-init"),
                          [] (const auto& info) { return juce::String (info.param).replace ("-", "_").toStdString(); });

/** Stands for a sanitizer's handler of faults. */
void othersHandler (int)
{
    const char text[] = "the handler that was there\n";
    (void) ::write (1, text, sizeof (text) - 1);
    ::_exit (42);
}

TEST (CrashReporterChild, DISABLED_CrashesAfterInit)
{
    // Mode and folder come from the parent. The core limit of 0 stops the dying child from leaving
    // a core file.
    const juce::String mode (std::getenv (crashModeVariable));
    const juce::File folder (juce::String (std::getenv (crashFolderVariable)));
    rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    // Something secret in memory, as a signed-in program has: it must not end up in the dump.
    const auto password = std::make_unique<juce::String> (secret);
    // A copy of the secret on the stack, where a dump of thread memory would find it. volatile
    // keeps the copy, and the read at the end keeps it in use.
    volatile char onStack[64];
    for (int i = 0; secret[i] != 0; ++i)
        onStack[i] = secret[i];

    const bool othersKeep = mode.startsWith ("kept");
    if (othersKeep)
    {
        // The other handler is installed first. keepOtherCrashHandlers is then called either
        // before or after init, and both orders must leave it in place.
        std::signal (SIGSEGV, othersHandler);
        if (mode == "kept-before-init")
            Kest::Platform::keepOtherCrashHandlers();
    }

    CrashReporter reporter;
    // An upload address nothing answers; the child only crashes and never uploads.
    reporter.init ("zubit", "Kest Zubit", "3.1.1", folder, 999999, "https://localhost:1/crash/");
    if (mode == "kept-after-init")
        Kest::Platform::keepOtherCrashHandlers();
    // Flushed before crashing, since buffered output would die with the process and the parent
    // checks for this line.
    std::printf ("initialised\n");
    std::fflush (stdout);

    // Address 0x10 built at run time from text, so the compiler cannot treat the faulting store as
    // a constant it may remove.
    auto* badAddress = reinterpret_cast<volatile int*> (std::strtoul ("16", nullptr, 10));
    if (mode == "segv")
        writeTo (badAddress);
    else if (mode == "segv-thread")
    {
        juce::Thread::launch ([badAddress] { writeTo (badAddress); });
        // Keeps the main thread alive while the launched thread faults and the process dies.
        juce::Thread::sleep (30000);
    }
    else if (mode == "abort")
        std::abort();
    else if (mode == "fpe")
        std::raise (SIGFPE);
    else if (mode == "bus")
        std::raise (SIGBUS);
    else if (mode == "ill")
        std::raise (SIGILL);
    else if (mode == "long-path" || othersKeep)
        writeTo (badAddress);
    // Reached only when no signal ended the process. Printing the stack copy and the password
    // length keeps both alive until here.
    ADD_FAILURE() << "still alive after " << mode << " " << onStack[0] << password->length();
}
} // namespace
