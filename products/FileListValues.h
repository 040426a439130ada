#pragma once

#include "products/Product.h"

#include <juce_core/juce_core.h>

#include <nlohmann/json_fwd.hpp>

#include <functional>

/** Why a download cannot carry out a parsed file list whole, in words for the user; empty when it
    can. A list read only in part, or naming a file that cannot be put in place, is no list to
    install from: every value that the product manager reads when it applies the list must be
    readable (none it would skip for its type or range: a size that is no whole number of bytes,
    a name that is no text, ...), the list must name a file to install, and every file it names
    must have a place on disk (a name the server-path rules accept, whose variable `folderOf`
    knows: the folder, or an empty file); no two entries may put other contents (size, CRC-32C or
    time) in one file, nor may one name the temporary file of another's download. A file needs an
    address in its "urls" only when it must be fetched: one that `inPlace` says is in place as it
    is listed (given its entry and full path; asked only for a file without an address) needs
    none, while an installer is fetched always. Without `inPlace` every file must be fetched.
    Entries left out on purpose (".nksf" presets, "$nks_system$" files) need neither, and are no
    file to install. A value that cannot be read is reported before any other fault, wherever it
    stands. */
juce::String whyFileListIsNotWhole (
    const nlohmann::json& document, const std::function<juce::File (const juce::String& variable)>& folderOf,
    const std::function<bool (const product::Filesystem::File& file, const juce::String& fullPath)>& inPlace = {});

/** True when the entry on disk at `fullPath` says the listed file is in place, as a quick scan
    judges it: a file of the listed size and time, not among the paths that deep scans found
    wrong (`wrongContent`). Any thread. */
bool entrySaysInPlace (const product::Filesystem::File& file, const juce::String& fullPath,
                       const std::unordered_set<std::string>& wrongContent);

/** What the user is told about a listed file that cannot be put in place (`reason` as the
    server-path rules give it). */
juce::String unplaceableFileCause (const juce::String& listedPath, const juce::String& reason);

/** What the user is told about a listed file that the server gave no address for. */
juce::String missingAddressCause (const juce::String& listedPath);

/** What the user is told about a list that names one file twice with other contents (`listedPath`
    the later entry). */
juce::String clashingEntryCause (const juce::String& listedPath);

/** What the user is told about a list that names the temporary file of another entry's download. */
juce::String temporaryFileEntryCause (const juce::String& listedPath);
