// Verification speed: a deep scan of a 2 GiB tree of mixed file sizes (warm cache, silent) against
// `rhash --crc32c` over the same tree, and a quick scan of 100,000 files against
// `find -printf '%s %T@\n'`, which reads the same directory entries.
#include "bench/Bench.h"

#include "modules/Network/ServerLogin.h"
#include "modules/core/Checksums.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "modules/platform/FileStatus.h"
#include "products/ProductManager.h"
#include "tests/support/ScratchFolder.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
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

/** Generates a tree with `fill`, then times our scan and the peer command over it: one warm-up
    run each, then the best of three. Returns {our seconds, peer seconds, bytes listed, files}. */
struct Timing
{
    double ours = 0, peer = 0;
    juce::int64 bytes = 0;
    int files = 0;
};

Timing timeScanAgainst (const char* name, bool deep, const std::function<void (product::Instance&, const juce::File&)>& fill,
                        const std::function<std::vector<std::string> (const juce::File&)>& peerCommand)
{
    Kest::Test::ScratchFolder scratch { juce::String ("kest-bench-") + name };
    const auto tree = scratch / "tree";
    BenchManager bench (tree);

    product::Instance record;
    record.id = 1;
    record.family = "BENCH";
    record.name = name;
    fill (record, tree);
    setTimes (record, tree);
    auto& product = bench.manager->addProduct (record);

    ProductManager::ScanResult result;
    const auto ours = [&] { result = bench.manager->scanProductFiles (product, deep, true, {}); };
    ours();
    if (result.okCount != (int) product.files.size())
        std::printf ("%s  WARNING: only %d of %d files good\n", name, result.okCount, (int) product.files.size());

    const auto peer = peerCommand (tree);
    Kest::Bench::timeCommand (peer);

    Timing timing;
    timing.ours = Kest::Bench::bestOf (3, ours);
    timing.peer = 1e30;
    for (int i = 0; i < 3; ++i)
        if (const auto t = Kest::Bench::timeCommand (peer); t > 0)
            timing.peer = std::min (timing.peer, t);
    timing.bytes = product.totalLength;
    timing.files = (int) product.files.size();
    return timing;
}
} // namespace

KEST_BENCH (verify_deep)
{
    const auto timing = timeScanAgainst (
        "verify_deep", true,
        [] (product::Instance& record, const juce::File& tree)
        {
            // 2 GiB: 4 x 256 MiB, 32 x 16 MiB, 256 x 1 MiB, 4096 x 64 KiB, 4096 x 4 KiB.
            std::vector<juce::uint64> buffer (1 << 17);
            juce::uint64 seed = 88172645463325252ull;
            struct Group { int count; juce::int64 size; const char* folder; };
            const Group groups[] = { { 4, 256 << 20, "huge" }, { 32, 16 << 20, "large" }, { 256, 1 << 20, "medium" },
                                     { 4096, 64 << 10, "small" }, { 4096, 4 << 10, "tiny" } };
            for (const auto& g : groups)
                for (int i = 0; i < g.count; ++i)
                    addFile (record, tree, std::string (g.folder) + "/" + std::to_string (i / 256) + "/f" + std::to_string (i) + ".bin",
                             g.size, buffer, seed);
        },
        [] (const juce::File& tree) { return std::vector<std::string> { "rhash", "--crc32c", "-r", tree.getFullPathName().toStdString() }; });

    const double gib = (double) timing.bytes / (1024.0 * 1024.0 * 1024.0);
    Kest::Bench::report ("verify_deep", "files", (double) timing.files, "");
    Kest::Bench::report ("verify_deep", "ours (deep scan)", gib / timing.ours, "GiB/s");
    Kest::Bench::report ("verify_deep", "rhash --crc32c", gib / timing.peer, "GiB/s");
    Kest::Bench::reportRatio ("verify_deep", "speed vs rhash", timing.peer / timing.ours, ">= 1.5x");
}

KEST_BENCH (verify_quick)
{
    const auto timing = timeScanAgainst (
        "verify_quick", false,
        [] (product::Instance& record, const juce::File& tree)
        {
            std::vector<juce::uint64> buffer (16);
            juce::uint64 seed = 2463534242ull;
            for (int i = 0; i < 100000; ++i)
                addFile (record, tree, "d" + std::to_string (i / 1000) + "/f" + std::to_string (i) + ".mvs", 16 + (i % 7), buffer, seed);
        },
        [] (const juce::File& tree)
        { return std::vector<std::string> { "find", tree.getFullPathName().toStdString(), "-type", "f", "-printf", "%s %T@\n" }; });

    Kest::Bench::report ("verify_quick", "ours (quick scan, 100,000 files)", timing.ours * 1000.0, "ms");
    Kest::Bench::report ("verify_quick", "find -printf", timing.peer * 1000.0, "ms");
    Kest::Bench::reportRatio ("verify_quick", "speed vs find", timing.peer / timing.ours, ">= 0.5x");
}
