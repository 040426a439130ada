#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ProductManager;

// The records of the account's catalogue. The product manager owns every record; everything
// else reads and changes them in place through pointers and references, which stay valid until
// the manager drops its catalogue.
namespace product
{
/** a + b for sizes a server listed (each 0 or more): the largest number rather than a wrap-around,
    so that a list whose sizes add up past it reads as more than any drive holds. */
inline juce::int64 addSizes (juce::int64 a, juce::int64 b) noexcept
{
    return b > std::numeric_limits<juce::int64>::max() - a ? std::numeric_limits<juce::int64>::max() : a + b;
}

/** What is on disk for a product; kept in `Instance::installState` and saved at exit as "status". */
enum InstallState : int
{
    Unknown = 0,         // not verified yet (no saved state)
    NotAvailable = 1,    // no file list is known
    NotInstalled = 2,    // nothing listed is present, the content folder is missing, or it was uninstalled
    Installed = 3,       // every listed file is present and complete
    UpdateAvailable = 4, // installed, but some files are missing, broken or of another size
    Incompatible = 5     // the running system is older than the product's `minWin`
};

/** What the queue is doing with a product; kept in `Instance::queueState`. */
enum QueueState : int
{
    Idle = 0,
    Queued = 1,
    Downloading = 2,
    Verifying = 3,
    Deleting = 4
};

/** True for the numbers that name an InstallState. */
constexpr bool isValidInstallState (int state) noexcept
{
    return state >= Unknown && state <= Incompatible;
}

/** A field of a record that a job's thread writes while other threads read it (the views as
    they paint, the progress figures, the queue). Every read and write is one atomic access in
    relaxed order, since only the value itself matters: whatever a reader must see together with
    a new value reaches it with the notification that the writer posts afterwards. Reads and
    writes look like those of a plain field; a read followed by a write is no atomic change, so
    a change that depends on the value before it is made under the queue lock. */
template <typename T>
class RelaxedAtomic
{
public:
    static_assert (std::atomic<T>::is_always_lock_free);

    RelaxedAtomic() noexcept = default;
    RelaxedAtomic (T initial) noexcept : value (initial) {}
    RelaxedAtomic (const RelaxedAtomic& other) noexcept : value (other.load()) {}

    RelaxedAtomic& operator= (const RelaxedAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }

    RelaxedAtomic& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }
    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }

private:
    std::atomic<T> value {};
};

namespace Filesystem
{
/** The bytes of a file received in the current batch. Anyone reads them; only the product
    manager writes them (ProductManager::setBytesDone), which keeps the product's running sums
    with them. */
class BytesDone
{
public:
    BytesDone() noexcept = default;
    BytesDone (juce::int64 initial) noexcept : value (initial) {}
    BytesDone (const BytesDone&) noexcept = default;
    BytesDone& operator= (const BytesDone&) noexcept = default;
    BytesDone& operator= (juce::int64) = delete; // see ProductManager::setBytesDone
    operator juce::int64() const noexcept { return value.load(); }
    juce::int64 load() const noexcept { return value.load(); }

private:
    friend class ::ProductManager;
    RelaxedAtomic<juce::int64> value;
};

/** One entry of a product's file list. The listed values are set on the message thread before
    any job holds the list; the others are written by the job that holds it (a scan, a download)
    while the message thread reads them for the queue's figures and the free-space test. */
struct File
{
    std::string path;           // begins with a path variable such as "$tmp$"
    juce::int64 size = 0;       // listed size in bytes
    RelaxedAtomic<juce::int64> sizeOnDisk = 0; // size found by the last scan; 0 when absent
    std::uint32_t crc = 0;      // listed CRC-32C; also the key of the product's `fileUrls`
    juce::int64 mtime = 0;      // listed modification time in ms since 1970; 0 when none is listed
    RelaxedAtomic<std::uint8_t> ok = 0;       // 1 when the file is present and verified
    BytesDone bytesDone {};                   // bytes downloaded in the current batch
    RelaxedAtomic<int> batch = 0;             // the download batch in which the file was queued
};
} // namespace Filesystem

/** The catalogue part of a product, filled by the catalogue parser. Text is UTF-8 except `name`. */
struct Info
{
    int id = 0;
    std::string family;
    std::string category;         // "main" for a family's main product, "exp" for an expansion
    juce::String name;            // display name, "_" turned into no-break spaces
    std::string version;
    std::string minWin;           // lowest system version the product runs on; empty means any
    bool inDevelopment = false;
    bool isFree = false;
    std::string logoUrl;
    std::string lastModification; // compared with the cached product data
    std::string purchaseDate;     // year-month-day digits
    std::string releaseDate;      // year-month-day digits
    std::string headerLogoUrl;
    std::string screenshotUrl;
    std::string description;
    std::vector<int> requirements; // products downloaded together with this one
    std::vector<int> parents;      // products that need this one

    /** The name as log lines carry it: the server chooses it, so it is cut to a length a log
        line (and the logging window) can take, control characters made "?". */
    juce::String nameForLog() const;
};

/** One product of the catalogue.

    The catalogue part is a base, so its fields read as `product.id`, `product.name` and so on.
    Records are created default-constructed, filled, and then moved into the manager's map; they
    are never copied. */
struct Instance : public Info
{
    Instance() = default;
    ~Instance() = default;

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** Takes over every field of `other`. Texts, vectors, the URL map and the images are swapped,
        so `other` may be left holding this record's old contents. */
    Instance& operator= (Instance&& other) noexcept;

    /** True while the queue has nothing to do with the product. */
    bool isIdle() const noexcept { return queueState == QueueState::Idle; }

    // The states and the progress are written by the jobs on the pools' threads and read by
    // the views whenever they paint.
    RelaxedAtomic<int> installState = InstallState::Unknown;
    RelaxedAtomic<int> queueState = QueueState::Idle;
    RelaxedAtomic<double> fileProgress = 0;   // share of the listed files finished during a download
    RelaxedAtomic<double> completion = 0;     // bytes on disk / bytes listed, 0..1
    RelaxedAtomic<double> taskProgress = 0;   // progress of a running verification or uninstall, 0..1
    bool visible = true;                      // passes the current search text and filter
    RelaxedAtomic<juce::Time> lastProgressTime; // when the last progress notification went out

    std::vector<Filesystem::File> files;
    /** Running sums over some of `files`, kept by the product manager as files join the batch
        and bytes arrive, so that a download's figures cost the same whatever the length of the
        list. */
    struct Tally
    {
        RelaxedAtomic<juce::int64> bytes = 0, done = 0; // listed sizes; bytes done
        RelaxedAtomic<int> files = 0, complete = 0;    // files; those whose bytes are all done
    };
    Tally listed;                           // every listed file
    Tally inBatch;                          // the files in the current download batch
    juce::int64 totalLength = 0;            // total bytes of the file list; 0: no file list known
    /** Entries of the file list that it could not take into `files`: a name the program refuses
        to write, values it cannot read. No file on disk can stand for them, so a product whose
        list was not taken whole is never judged installed by it. */
    int entriesNotTaken = 0;
    juce::String firstEntryNotTaken;        // the first of them, described for the log
    std::atomic<bool> fileListBusy { false }; // a new file list is being applied
    std::unordered_map<std::uint32_t, std::string> fileUrls; // download address by CRC-32C
    /** Listed paths whose content the last deep scan found wrong. Size and date cannot tell
        such a file (a failing disk changes neither), so quick scans take it as broken until a
        download writes it again or a deep scan finds it right; the manager keeps it on disk
        across restarts and catalogue loads. Read and written under the product's file-list hold. */
    std::unordered_set<std::string> wrongContent;
    bool imageRequestPending = false;
    bool iconsReady = false;
    std::array<juce::Image, 6> icons; // the card icon in six variants, made by the views
};
} // namespace product

/** One element of the product manager's download and verification queue. */
struct QueueEntry
{
    product::Instance* product = nullptr;
    bool verify = false; // true for a verification entry, false for a download entry
};
