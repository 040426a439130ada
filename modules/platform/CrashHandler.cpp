/*
 * Builds most of a mini-dump ahead of time and fills in only the crash-specific fields from inside
 * a fatal-signal handler. prepareCrashDump lays out the header, directory, exception, module-list,
 * backtrace and program streams in one byte buffer and publishes it through an atomic pointer.
 * writeCrashDump later patches the timestamp, exception record and backtrace in place and writes
 * the buffer out without allocating. setCrashHandler installs onFatalSignal for five fatal signals
 * on an alternate stack. The first crashing thread runs the user handler while later ones wait,
 * then each dies by the signal's default action.
 */
#include "modules/platform/CrashHandler.h"

#include "modules/platform/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <memory>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace Kest::Platform
{
namespace
{
//==============================================================================
// The prepared dump

constexpr std::uint32_t exceptionStream = 6;
constexpr std::uint32_t moduleListStream = 4;
constexpr size_t headerSize = 32;
constexpr size_t directoryEntrySize = 12;
// The exception stream starts with a 4-byte thread id and 4 bytes of padding, with the exception
// record at offset 8. writeCrashDump fills only offsets 0, 8, 12, 24, 32 and 40 and leaves the
// rest zero.
constexpr size_t exceptionStreamSize = 168;
// prepareCrashDump writes the base at 0, the size at 8 and the name offset at 20. For the first
// module only, it also writes version fields from 24 to 47.
constexpr size_t moduleEntrySize = 108;
// Bounds the backtrace stream at 8 bytes of count and padding plus 8 per frame: 8 + 8 × 64 = 520
// bytes, reserved whether or not the crash fills it.
constexpr int maxFrames = 64;

// The whole dump image plus the two offsets that writeCrashDump patches; every other byte is final
// once prepareCrashDump publishes it.
struct PreparedDump
{
    std::vector<std::uint8_t> bytes;
    size_t exceptionOffset = 0;
    size_t backtraceOffset = 0;
};

// Set by prepareCrashDump only after the dump is complete; the replaced dump is deleted right
// after the exchange.
std::atomic<PreparedDump*> prepared { nullptr };
// Static storage, so the 64 × 8 = 512 bytes of frames stay off the handler's stack.
void* crashFrames[maxFrames];

// Stores little-endian whatever the host order: 0x11223344 becomes the bytes 44 33 22 11.
void put32 (std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (std::uint8_t) (value >> (8 * i));
}

void put64 (std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = (std::uint8_t) (value >> (8 * i));
}

// Grows the dump image. Callers keep offsets rather than pointers across calls, because each
// append may reallocate bytes.
class DumpBuilder
{
public:
    // Pads to a 4-byte boundary first, then zero-fills size bytes. With 82 bytes present, append
    // (10) pads to 84, returns 84 and leaves 94 bytes.
    size_t append (size_t size)
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
        const auto offset = bytes.size();
        bytes.resize (offset + size, 0);
        return offset;
    }

    void set32 (size_t offset, std::uint32_t value) { put32 (bytes.data() + offset, value); }
    void set64 (size_t offset, std::uint64_t value) { put64 (bytes.data() + offset, value); }

    /** A length-prefixed UTF-16 text, as the module names are stored. */
    size_t appendString (const juce::String& text)
    {
        std::vector<std::uint16_t> units;
        for (auto t = text.toUTF16(); ! t.isEmpty();)
            units.push_back ((std::uint16_t) *t.getAddress()), ++t;
        // Reserves the 4-byte length, two bytes per unit and a two-byte zero terminator. For "ab"
        // that is 10 bytes, with 4 in the length field, which excludes the terminator.
        const auto offset = append (4 + 2 * units.size() + 2);
        set32 (offset, (std::uint32_t) (2 * units.size()));
        for (size_t i = 0; i < units.size(); ++i)
        {
            bytes[offset + 4 + 2 * i] = (std::uint8_t) units[i];
            bytes[offset + 5 + 2 * i] = (std::uint8_t) (units[i] >> 8);
        }
        return offset;
    }

    std::vector<std::uint8_t> bytes;
};

// One loaded object's address range: base is the load bias plus the lowest PT_LOAD address, and
// size spans up to the highest segment end.
struct LoadedModule
{
    juce::String name;
    std::uint64_t base = 0, size = 0;
};

std::vector<LoadedModule> loadedModules()
{
    std::vector<LoadedModule> modules;
    // dl_iterate_phdr calls the lambda once per loaded object, passing the vector through data;
    // returning 0 keeps the iteration going.
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) -> int
                     {
                         // Starting low at the largest value lets the first PT_LOAD segment set
                         // both bounds. An object with no PT_LOAD segment leaves high at 0 and is
                         // skipped.
                         std::uint64_t low = ~(std::uint64_t) 0, high = 0;
                         for (int i = 0; i < info->dlpi_phnum; ++i)
                         {
                             const auto& header = info->dlpi_phdr[i];
                             if (header.p_type != PT_LOAD)
                                 continue;
                             low = std::min (low, (std::uint64_t) header.p_vaddr);
                             high = std::max (high, (std::uint64_t) (header.p_vaddr + header.p_memsz));
                         }
                         if (high == 0)
                             return 0;
                         auto& list = *static_cast<std::vector<LoadedModule>*> (data);
                         const juce::String name (juce::CharPointer_UTF8 (info->dlpi_name != nullptr ? info->dlpi_name : ""));
                         // The program itself comes first and has no name of its own here.
                         if (name.isEmpty() && ! list.empty())
                             return 0;
                         // Example: a load bias of 0x7f0000000000 with segments spanning 0x0 to
                         // 0x5000 gives base 0x7f0000000000 and size 0x5000.
                         list.push_back ({ name, info->dlpi_addr + low, high - low });
                         return 0;
                     },
                     &modules);
    // The unnamed first entry gets the executable's full path, so the module list names the
    // program.
    if (! modules.empty() && modules.front().name.isEmpty())
        modules.front().name = currentExecutable().getFullPathName();
    return modules;
}

/** "3.1.1" as the two 32-bit halves of a file version (major.minor, build.revision). */
std::pair<std::uint32_t, std::uint32_t> fileVersionOf (const juce::String& version)
{
    // Missing components stay 0 and each one is clamped to 16 bits. For "3.1.1" the parts are 3,
    // 1, 1, 0, so the halves are 0x00030001 and 0x00010000.
    std::uint32_t parts[4] {};
    const auto tokens = juce::StringArray::fromTokens (version, ".", "");
    for (int i = 0; i < 4 && i < tokens.size(); ++i)
        parts[i] = (std::uint32_t) juce::jlimit (0, 0xffff, tokens[i].getIntValue());
    return { parts[0] << 16 | parts[1], parts[2] << 16 | parts[3] };
}

//==============================================================================
// The signal handler

constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int numFatalSignals = (int) (sizeof (fatalSignals) / sizeof (fatalSignals[0]));

std::atomic<CrashHandlerFunction> crashHandler { nullptr };
// Counts entries into onFatalSignal; only the thread that moves it from 0 runs the handler.
std::atomic<int> crashesEntered { 0 };
std::atomic<bool> crashHandled { false };
// The actions found at the first install, indexed like fatalSignals and restored when the handler
// is set to null.
struct sigaction previousActions[numFatalSignals];
bool handlersInstalled = false;
// Once keepOtherCrashHandlers sets this, setCrashHandler installs nothing more.
std::atomic<bool> othersKeepTheSignals { false };

// Reads the program counter from the interrupted context on x86-64 and AArch64. Elsewhere, or
// without a context, it returns null, which writeCrashDump records as zero exception parameters.
const void* instructionAddress (const void* machineContext)
{
    if (machineContext == nullptr)
        return nullptr;
    const auto* context = static_cast<const ucontext_t*> (machineContext);
#if defined(__x86_64__)
    return reinterpret_cast<const void*> (context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*> (context->uc_mcontext.pc);
#else
    (void) context;
    return nullptr;
#endif
}

void onFatalSignal (int signal, siginfo_t* info, void* machineContext)
{
    // The handler does return to the interrupted code after raise, so errno is put back for it.
    const int savedErrno = errno;

    if (crashesEntered.fetch_add (1) == 0)
    {
        if (auto handler = crashHandler.load())
        {
            CrashContext context;
            context.signal = signal;
            context.code = info != nullptr ? info->si_code : 0;
            context.address = info != nullptr ? info->si_addr : nullptr;
            context.machineContext = machineContext;
            handler (&context);
        }
        crashHandled = true;
    }
    else
    {
        // Another thread crashed at the same time: let the first one finish its dump.
        for (int i = 0; i < 300 && ! crashHandled.load(); ++i)
        {
            timespec pause { 0, 10 * 1000 * 1000 };
            nanosleep (&pause, nullptr);
        }
    }

    // Die of the signal: a fault happens again when the handler returns, a sent signal is sent
    // again; both now meet the default action. The signal stays blocked until the return.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (signal, &defaultAction, nullptr);
    raise (signal);
    errno = savedErrno;
}

// Gives only the calling thread an alternate stack, keeping one it already has. The memory is
// mapped once and reused on later calls, sized at the larger of 256 KiB and four times the system
// minimum. If the mapping fails, the pointer is reset so a later call retries.
bool giveThreadAnAlternateStack()
{
    stack_t current {};
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return true; // the thread has one already

    static void* stackMemory = nullptr;
    static size_t stackSize = 0;
    if (stackMemory == nullptr)
    {
        const long minimum = sysconf (_SC_SIGSTKSZ);
        stackSize = (size_t) std::max<long> (256 * 1024, minimum > 0 ? 4 * minimum : 0);
        stackMemory = mmap (nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stackMemory == MAP_FAILED)
        {
            stackMemory = nullptr;
            return false;
        }
    }
    stack_t stack {};
    stack.ss_sp = stackMemory;
    stack.ss_size = stackSize;
    return sigaltstack (&stack, nullptr) == 0;
}
} // namespace

//==============================================================================
bool setCrashHandler (CrashHandlerFunction handler)
{
    // After keepOtherCrashHandlers a null handler still counts as success, since nothing is
    // installed; any other handler is refused.
    if (othersKeepTheSignals)
        return handler == nullptr;

    crashHandler = handler;

    if (handler == nullptr)
    {
        if (handlersInstalled)
            for (int i = 0; i < numFatalSignals; ++i)
                sigaction (fatalSignals[i], &previousActions[i], nullptr);
        handlersInstalled = false;
        return true;
    }

    // Without an alternate stack, a stack overflow on this thread could not run the handler, so
    // installation reports failure instead.
    if (! giveThreadAnAlternateStack())
        return false;

    // The mask blocks all five fatal signals while the handler runs, so another fatal signal on
    // the same thread waits until the handler returns.
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (auto signal : fatalSignals)
        sigaddset (&action.sa_mask, signal);

    // Previous actions are saved only on the first install. Otherwise a second call with another
    // handler would save this file's own action and lose the originals.
    for (int i = 0; i < numFatalSignals; ++i)
        if (sigaction (fatalSignals[i], &action, handlersInstalled ? nullptr : &previousActions[i]) != 0)
            return false;
    handlersInstalled = true;
    return true;
}

void keepOtherCrashHandlers()
{
    // Uninstalls first: once the flag is set, setCrashHandler (nullptr) returns early without
    // restoring the previous actions.
    setCrashHandler (nullptr);
    othersKeepTheSignals = true;
}

void prepareCrashDump (const juce::String& productId, const juce::String& appName, const juce::String& version)
{
    // The first backtrace loads the unwinder; in the handler it must already be there.
    void* warmUp[4];
    backtrace (warmUp, 4);

    DumpBuilder dump;
    const size_t numStreams = 4;
    // Header plus four directory entries, 32 + 4 × 12 = 80 bytes at offset 0, since the builder
    // starts empty.
    dump.append (headerSize + numStreams * directoryEntrySize);
    dump.bytes[0] = 'M', dump.bytes[1] = 'D', dump.bytes[2] = 'M', dump.bytes[3] = 'P';
    // The stream count goes at 8 and the directory offset at 12; the timestamp at 20 is filled in
    // at crash time.
    dump.set32 (4, 0xa793);
    dump.set32 (8, (std::uint32_t) numStreams);
    dump.set32 (12, (std::uint32_t) headerSize);
    dump.set64 (24, 0); // only what is listed above: no memory of the process

    size_t directoryIndex = 0;
    // Fills directory entries in the order streams are added; the four calls below must match
    // numStreams.
    auto addStream = [&] (std::uint32_t type, size_t offset, size_t size)
    {
        const auto entry = headerSize + directoryEntrySize * directoryIndex++;
        dump.set32 (entry, type);
        dump.set32 (entry + 4, (std::uint32_t) size);
        dump.set32 (entry + 8, (std::uint32_t) offset);
    };

    auto result = std::make_unique<PreparedDump>();
    result->exceptionOffset = dump.append (exceptionStreamSize);
    addStream (exceptionStream, result->exceptionOffset, exceptionStreamSize);

    const auto modules = loadedModules();
    // A 32-bit count followed by fixed-size entries. The names are appended after the list, so
    // each entry stores its name's offset.
    const auto moduleListSize = 4 + moduleEntrySize * modules.size();
    const auto moduleList = dump.append (moduleListSize);
    addStream (moduleListStream, moduleList, moduleListSize);
    dump.set32 (moduleList, (std::uint32_t) modules.size());
    const auto [mostSignificant, leastSignificant] = fileVersionOf (version);
    for (size_t i = 0; i < modules.size(); ++i)
    {
        // Appending the name may move bytes, so the entry is written through offsets afterwards.
        const auto name = dump.appendString (modules[i].name);
        const auto entry = moduleList + 4 + moduleEntrySize * i;
        dump.set64 (entry, modules[i].base);
        dump.set32 (entry + 8, (std::uint32_t) modules[i].size);
        dump.set32 (entry + 20, (std::uint32_t) name);
        // Only the program module, first in the list, carries the version.
        if (i == 0)
        {
            dump.set32 (entry + 24, 0xfeef04bd); // fixed file information: signature,
            dump.set32 (entry + 28, 0x00010000); // structure version,
            dump.set32 (entry + 32, mostSignificant); // file version,
            dump.set32 (entry + 36, leastSignificant);
            dump.set32 (entry + 40, mostSignificant); // product version
            dump.set32 (entry + 44, leastSignificant);
        }
    }

    // Reserved at full size, so the count and up to 64 frames are written in place at crash time.
    const auto backtraceSize = 8 + 8 * (size_t) maxFrames;
    result->backtraceOffset = dump.append (backtraceSize);
    addStream (crashStreamBacktrace, result->backtraceOffset, backtraceSize);

    // For example "product=P\nname=N\nversion=3.1.1\n", without a terminating zero; the directory
    // entry's size bounds it.
    const auto program = ("product=" + productId + "\nname=" + appName + "\nversion=" + version + "\n").toStdString();
    const auto programOffset = dump.append (program.size());
    std::memcpy (dump.bytes.data() + programOffset, program.data(), program.size());
    addStream (crashStreamProgram, programOffset, program.size());

    result->bytes = std::move (dump.bytes);
    delete prepared.exchange (result.release());
}

bool isCrashDumpPrepared()
{
    return prepared.load() != nullptr;
}

bool writeCrashDump (const char* path, const CrashContext* context)
{
    auto* dump = prepared.load();
    if (dump == nullptr || path == nullptr)
        return false;

    // Truncates any older dump; O_CLOEXEC keeps the descriptor out of a child process started
    // meanwhile.
    const int file = open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return false;

    // Patches the published buffer in place, so each later write reuses the same bytes with newer
    // values.
    auto* bytes = dump->bytes.data();
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    // Seconds since the epoch, truncated to 32 bits, go into the header's timestamp field.
    put32 (bytes + 20, (std::uint32_t) now.tv_sec);

    auto* exception = bytes + dump->exceptionOffset;
    // The writer's thread id, which is the crashing thread when this is called from the handler.
    put32 (exception, (std::uint32_t) gettid());
    if (context != nullptr)
    {
        put32 (exception + 8, (std::uint32_t) context->signal);
        put32 (exception + 12, (std::uint32_t) context->code);
        put64 (exception + 24, (std::uint64_t) (std::uintptr_t) context->address);
        const auto* instruction = instructionAddress (context->machineContext);
        // The parameter count is 1 when an instruction address was read and 0 otherwise, with the
        // address as the first parameter.
        put32 (exception + 32, instruction != nullptr ? 1 : 0);
        put64 (exception + 40, (std::uint64_t) (std::uintptr_t) instruction);
    }

    // Captured on the writing thread, so the trace begins with the handler's own frames.
    const int frames = backtrace (crashFrames, maxFrames);
    auto* trace = bytes + dump->backtraceOffset;
    put32 (trace, (std::uint32_t) std::max (frames, 0));
    for (int i = 0; i < frames; ++i)
        put64 (trace + 8 + 8 * i, (std::uint64_t) (std::uintptr_t) crashFrames[i]);

    bool written = true;
    // Loops over short writes. EINTR retries, while an error or a zero-byte write fails the dump.
    for (size_t done = 0; done < dump->bytes.size();)
    {
        const auto n = write (file, bytes + done, dump->bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            written = false;
            break;
        }
        done += (size_t) n;
    }
    close (file);
    return written;
}
} // namespace Kest::Platform
