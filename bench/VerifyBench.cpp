// Verification speed, warm cache, in rounds that alternate with the peer: a deep scan of a product
// of about 2,000 files and 2 GB against `rhash --crc32c`, and a quick scan of 100,000 files
// against `find -printf '%s %T@\n'`, which reads the same directory entries. The peers run as
// whole processes; ours is the scan call. The products are of the real file kinds (presets and a
// sample folder), so each scan also cleans the sample folder up; the visible scans (progress
// notifications, and for the deep scan the pacing to the clock) are reported beside them. The
// deep scan reads on several threads, so it is also held against rhash in as many processes, and
// read one file after another against rhash in one.
#include "bench/Bench.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Checksums.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/FileStatus.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr juce::int64 listedTimeMs = 1600000000000;

/** A product manager of its own whose "$bench$" variable names the tree's folder. */
struct BenchManager
{
    explicit BenchManager (const juce::File& tree)
        : login (scratch / "login", "zubit", serverBase), settings (scratch / "settings.json"),
          manager (std::make_unique<ProductManager> (login, settings))
    {
        const juce::ScopedWriteLock lock (manager->pathVariablesLock);
        manager->pathVariables["$bench$"] = tree;
    }

    Kest::Test::ScratchFolder scratch { "kest-bench-manager" };
    Kest::ServerLogin login;
    Kest::JsonFile settings;
    std::unique_ptr<ProductManager> manager;
};

/** Writes one file of pseudo-random bytes and lists it in the record. */
void addFile (product::Instance& record, const juce::File& tree, const std::string& relative, juce::int64 size,
              std::vector<juce::uint64>& buffer, juce::uint64& seed)
{
    const auto file = tree.getChildFile (relative);
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);

    juce::uint32 crc = 0;
    for (juce::int64 written = 0; written < size;)
    {
        const auto chunk = (size_t) std::min<juce::int64> ((juce::int64) (buffer.size() * 8), size - written);
        for (size_t i = 0; i < (chunk + 7) / 8; ++i)
        {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            buffer[i] = seed;
        }
        out.write (buffer.data(), chunk);
        crc = crc32cExtend (crc, buffer.data(), chunk);
        written += (juce::int64) chunk;
    }
    out.flush();

    product::Filesystem::File listed;
    listed.path = "$bench$/" + relative;
    listed.size = size;
    listed.crc = crc;
    listed.mtime = listedTimeMs;
    record.files.push_back (listed);
    record.totalLength += size;
}

void setTimes (const product::Instance& record, const juce::File& tree)
{
    for (const auto& f : record.files)
        Kest::Platform::setFileModificationTime (tree.getChildFile (f.path.substr (8)).getFullPathName(), listedTimeMs);
}

/** A product tree of the product's own file kinds: presets (".mvp") in bank folders and samples
    (".mvs") in one sample folder, which every scan cleans up. */
struct TreeShape
{
    struct Group
    {
        int count;
        juce::int64 size;
        const char* kind; // "preset" or "sample"
    };
    std::vector<Group> groups;
    int presetsPerFolder = 1000;
};

void fillTree (product::Instance& record, const juce::File& tree, const TreeShape& shape)
{
    std::vector<juce::uint64> buffer (1 << 17);
    juce::uint64 seed = 88172645463325252ull;
    int presets = 0, samples = 0;
    for (const auto& g : shape.groups)
        for (int i = 0; i < g.count; ++i)
        {
            const bool sample = std::string (g.kind) == "sample";
            const auto relative = sample ? "Samples/Bench/Sample " + std::to_string (++samples) + ".mvs"
                                         : "Presets/Bank " + std::to_string (presets / shape.presetsPerFolder) + "/Preset "
                                               + std::to_string (presets + 1) + ".mvp";
            presets += sample ? 0 : 1;
            addFile (record, tree, relative, g.size, buffer, seed);
        }
}

/** The product on disk, its manager, and a way to leave a stray file for the clean-up. */
class BenchProduct
{
public:
    BenchProduct (const char* name, const TreeShape& shape) : scratch (juce::String ("kest-bench-") + name), bench (tree)
    {
        product::Instance record;
        record.id = 1;
        record.family = "BENCH";
        record.name = name;
        fillTree (record, tree, shape);
        setTimes (record, tree);
        product = &bench.manager->addProduct (record);
        ::sync(); // nothing of the set-up left to write back during the timed rounds
    }

    /** Runs one scan and checks that every file was good. */
    Kest::Bench::Times scan (bool deep, bool silent)
    {
        ProductManager::ScanResult result;
        // Processor time of the whole process: a deep scan reads on threads of its own.
        const auto processCpu = []
        {
            rusage usage {};
            ::getrusage (RUSAGE_SELF, &usage);
            const auto secondsOf = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
            return secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
        };
        const auto cpuBefore = processCpu();
        auto times = Kest::Bench::measure ([&] { result = bench.manager->scanProductFiles (*product, bench.manager->getCatalogueNumber(), deep, silent, {}); });
        times.cpu = processCpu() - cpuBefore;
        if (result.okCount != (int) product->files.size())
            std::printf ("%s  WARNING: only %d of %d files good\n", product->name.toRawUTF8(), result.okCount, (int) product->files.size());
        return times;
    }

    /** Leaves a file the list does not name in the sample folder and scans: the clean-up must take it. */
    bool cleanUpRemovesAStrayFile()
    {
        const auto stray = tree.getChildFile ("Samples/Bench/stray.mvs");
        stray.replaceWithText ("not listed");
        scan (false, true);
        return ! stray.exists();
    }

    Kest::Test::ScratchFolder scratch;
    juce::File tree = scratch / "tree";
    BenchManager bench;
    product::Instance* product = nullptr;
};

/** rhash over the product's files in `processes` processes at once, each given about as many
    bytes (the largest files first, each to the process with the fewest bytes so far). */
std::vector<std::vector<std::string>> rhashInProcesses (const BenchProduct& p, int processes)
{
    std::vector<const product::Filesystem::File*> files;
    for (const auto& f : p.product->files)
        files.push_back (&f);
    std::stable_sort (files.begin(), files.end(), [] (auto* a, auto* b) { return a->size > b->size; });
    std::vector<std::vector<std::string>> commands ((size_t) processes, std::vector<std::string> { "rhash", "--crc32c" });
    std::vector<juce::int64> bytes ((size_t) processes);
    for (const auto* f : files)
    {
        const auto lightest = (size_t) (std::min_element (bytes.begin(), bytes.end()) - bytes.begin());
        commands[lightest].push_back (p.tree.getChildFile (f->path.substr (std::string ("$bench$/").size())).getFullPathName().toStdString());
        bytes[lightest] += f->size;
    }
    return commands;
}

/** Runs a silent scan and the peer command alternately, then the visible scan on its own. */
void compareScans (const char* name, bool deep, BenchProduct& p, const std::vector<std::string>& peer, int rounds, const char* peerLabel,
                   const char* target)
{
    p.scan (deep, true); // warm the caches for both
    Kest::Bench::timeCommand (peer);

    const auto paired = Kest::Bench::pairedMeasures (rounds, [&] { return p.scan (deep, true); }, [&] { return Kest::Bench::runCommand (peer); });
    std::vector<double> visible;
    for (int i = 0; i < 3; ++i)
        visible.push_back (p.scan (deep, false).wall);
    // The deep scan reads on several threads: it is also held against the peer in as many
    // processes, and read one file after another against the peer in one.
    const int threads = std::clamp ((int) std::thread::hardware_concurrency(), 1, 8);
    Kest::Bench::PairedTimes parallel, serial;
    if (deep)
    {
        const auto commands = rhashInProcesses (p, threads);
        parallel = Kest::Bench::pairedMeasures (rounds, [&] { return p.scan (deep, true); }, [&] { return Kest::Bench::runCommands (commands); });
        p.bench.manager->deepScanThreads = 1;
        serial = Kest::Bench::pairedMeasures (rounds, [&] { return p.scan (deep, true); }, [&] { return Kest::Bench::runCommand (peer); });
        p.bench.manager->deepScanThreads = 0;
    }

    using Kest::Bench::spreadOf;
    const double gib = (double) p.product->totalLength / (1024.0 * 1024.0 * 1024.0);
    const auto kind = std::string (deep ? "deep" : "quick");
    Kest::Bench::report (name, "files / GiB listed", (double) p.product->files.size(), "files, " + juce::String (gib, 2).toStdString() + " GiB");
    Kest::Bench::report (name, "sample-folder clean-up removed a stray file", p.cleanUpRemovesAStrayFile() ? 1 : 0, "(1 = yes)");
    Kest::Bench::reportSpread (name, "ours, silent " + kind + " scan", spreadOf (paired.wall.ours, 1000.0), "ms");
    Kest::Bench::reportSpread (name, peerLabel, spreadOf (paired.wall.peer, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "ours, visible " + kind + (deep ? " scan (paced to the clock)" : " scan"), spreadOf (visible, 1000.0), "ms");
    Kest::Bench::reportRatioSpread (name, "speed, silent scan / " + peer[0] + " (paired, wall)", spreadOf (paired.wall.speedRatios()), target);
    Kest::Bench::reportRatioSpread (name, "CPU time, " + peer[0] + " / ours (paired, whole processes)", spreadOf (paired.cpu.speedRatios()), "none");
    if (deep)
    {
        const auto processes = std::to_string (threads);
        Kest::Bench::reportSpread (name, "ours, silent deep scan (" + processes + " reading threads)", spreadOf (parallel.wall.ours, 1000.0), "ms");
        Kest::Bench::reportSpread (name, peer[0] + " in " + processes + " processes, bytes shared evenly", spreadOf (parallel.wall.peer, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "speed, silent scan / " + peer[0] + " in " + processes + " processes (paired)",
                                        spreadOf (parallel.wall.speedRatios()), "none");
        Kest::Bench::reportSpread (name, "ours, silent deep scan, one file at a time", spreadOf (serial.wall.ours, 1000.0), "ms");
        Kest::Bench::reportSpread (name, peer[0] + ", one process, beside it", spreadOf (serial.wall.peer, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "speed, one file at a time / " + peer[0] + " (paired, both one thread)",
                                        spreadOf (serial.wall.speedRatios()), "none");
    }
}
} // namespace

KEST_BENCH (verify_deep)
{
    // About 2,000 files and 2 GB: large samples and many small presets.
    TreeShape shape;
    shape.groups = { { 4, 256 << 20, "sample" }, { 32, 16 << 20, "sample" }, { 256, 1 << 20, "sample" }, { 1708, 128 << 10, "preset" } };
    shape.presetsPerFolder = 200;
    BenchProduct p ("verify_deep", shape);
    compareScans ("verify_deep", true, p, { "rhash", "--crc32c", "-r", p.tree.getFullPathName().toStdString() }, 5,
                  "rhash --crc32c -r (whole process)", ">= 3");
}

KEST_BENCH (verify_quick)
{
    // 100,000 files: 99,000 presets in folders of 1,000 and 1,000 samples in the sample folder.
    TreeShape shape;
    shape.groups = { { 99000, 0, "preset" }, { 1000, 0, "sample" } };
    for (auto& g : shape.groups)
        g.size = 16;
    BenchProduct p ("verify_quick", shape);
    compareScans ("verify_quick", false, p,
                  { "find", p.tree.getFullPathName().toStdString(), "-type", "f", "-printf", "%s %T@\n" }, 9,
                  "find -printf '%s %T@' (whole process)", ">= 1.3");
}
