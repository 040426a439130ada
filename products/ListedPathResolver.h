#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

class ProductManager;

/** Full paths of the files of product file lists. Every path goes through the server-path rules
    (ServerPath), so a listed path never names anything outside its variable's folder; one that
    is refused (or names an unknown variable, or a folder) gives empty text.

    Lists hold many files per folder, so each listed folder is resolved once: a later path in the
    same folder costs a check of its last part and one join, with the very same result as
    resolving the whole path. A list names its files folder by folder, so the folder of the path
    before is tried first. One thread at a time. */
class ListedPathResolver
{
public:
    /** Variables are looked up with `folderOf` (an empty file when unknown), once each. */
    explicit ListedPathResolver (std::function<juce::File (const juce::String& variable)> folderOf);

    /** Variables are the manager's path variables (expandPath). */
    explicit ListedPathResolver (const ProductManager& manager);

    /** The listed file's full path, or empty text when the path is refused (as is any path
        holding a NUL character). */
    juce::String operator() (const std::string& listed);

private:
    juce::File folderOfVariable (const juce::String& variable);
    juce::String resolveWhole (const std::string& listed);

    /** A listed folder resolved. */
    struct Folder
    {
        juce::String full;  // its full path; empty when refused
        std::string bytes;  // the same as UTF-8
        bool whole = false; // a path in it is resolved whole (a join by hand would differ)
    };
    const Folder& listedFolder (const std::string& listed, size_t separator);

    std::function<juce::File (const juce::String&)> folderOf;
    std::map<juce::String, juce::File> variableFolders;
    std::unordered_map<std::string, Folder> listedFolders; // by the listed folder
    // The listed folder of the path before, and what it resolved to (nodes of the map stay put).
    std::string lastListed;
    const Folder* last = nullptr;
    // The joined path being made (its room is kept from path to path).
    std::string joined;
};

/** Tells, entry by entry in list order, the entries of a file list that cannot be in place
    together with an earlier one: the same file (full path) with another size, CRC-32C or time,
    where no content matches both; and, when `temporariesToo`, a file that is the temporary file
    of another entry's download (see ProductManager::DownloadJob::temporaryPathFor). Entries of
    one file that agree are no clash. */
class ListedFileClashes
{
public:
    enum class Clash
    {
        none,
        otherContents, // the file of an earlier entry, with other contents
        temporaryFile  // the temporary file of another entry, or the other way round
    };

    explicit ListedFileClashes (bool temporariesToo, size_t entries = 0);

    /** Notes the next entry, whose file is `target` (a full path, not empty). */
    Clash add (const juce::String& target, juce::int64 size, juce::uint32 crc, juce::int64 mtime);

private:
    struct Contents
    {
        juce::int64 size;
        juce::uint32 crc;
        juce::int64 mtime;
    };
    const bool temporariesToo;
    std::unordered_map<juce::String, Contents> byTarget;
    std::unordered_set<juce::String> temporaries;
};
