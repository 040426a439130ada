#pragma once

#include "products/Product.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

namespace product
{
/** Keeps, across restarts and catalogue loads, the listed files whose content a deep scan found
    wrong (`Instance::wrongContent`): a failing disk changes neither a file's size nor its date,
    so without it the quick scan at the next start would take the file as good again.

    The store is a JSON object in one file of the data folder: each key a product id in decimal,
    its value the array of that product's listed paths (as the file list names them, path
    variable first). A missing or unreadable file, or an entry of another shape, means nothing is
    remembered; what a product's own list does not name is dropped and never used. The file is
    replaced as a whole (a temporary file renamed over it), only when what is remembered changes.

    Any thread: the scans and downloads that change a record's set call `remember` while they
    hold its file list; the catalogue parse calls `recall` on the message thread. */
class WrongContentMemory
{
public:
    explicit WrongContentMemory (juce::File storeFile);

    /** What is remembered for the product (an empty set when nothing is). */
    std::unordered_set<std::string> recall (int id) const;

    /** Drops from the record's set every path its file list does not name (unless it has no list
        yet), then stores the set when it differs from what is stored. */
    void remember (Instance& product);

private:
    void write() const;

    const juce::File file;
    mutable std::mutex lock;
    std::map<int, std::set<std::string>> remembered;
};
} // namespace product
