#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

/** Where a file or folder really is: every symbolic link on the way resolved, the item's own
    link too. An item that does not exist (or a link that leads nowhere, which a write would
    replace) is its parent folder's real location plus its name. Empty when even the parent
    folder cannot be resolved. */
std::filesystem::path realLocation (const juce::File& item);
/** The same for a path as the file system holds it. */
std::filesystem::path realLocation (const std::filesystem::path& item);

/** Where an item would be once made: its realLocation, with the folders on the way that do not
    exist yet taken by name below the nearest folder that does. Empty when no folder above it
    can be resolved. */
std::filesystem::path prospectiveLocation (const juce::File& item);

/** True when `inner` lies inside `outer`, at least one level down, both taken as they are. */
bool isWithin (const std::filesystem::path& inner, const std::filesystem::path& outer);

/** True when `item` really lies inside `folder`, at least one level down, with the links on
    both sides resolved: a link that leads out of the folder does not count as inside. */
bool liesWithinFolder (const juce::File& item, const juce::File& folder);
/** The same for paths as the file system holds them. */
bool liesWithinFolder (const std::filesystem::path& item, const std::filesystem::path& folder);
