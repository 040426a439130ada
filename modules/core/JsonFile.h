#pragma once

#include <juce_core/juce_core.h>

#include "modules/platform/TextInput.h"

#include <string>
#include <type_traits>
#include <utility>

namespace Kest
{
/** The value at a JSON pointer such as "/ui/selectedFamily" ("~1" stands for "/" and "~0" for "~"
    in a token).
    - The empty pointer gives `defaultValue`; a pointer that does not start with "/" gives a void value.
    - A missing member or element anywhere on the path, or a path that runs into a text, a number
      or a boolean, gives `defaultValue`.
    - In an array, "-" stands for the size (so it is never found); "0" is 0; another token that
      starts with "0" is no index; other tokens are read as decimal numbers from their start
      (so a token without leading digits is 0); negative numbers are no index. */
juce::var getValueAtPointer (const juce::var& value, juce::String pointer, const juce::var& defaultValue);

/** Stores `newValue` at a JSON pointer; true when it was stored.
    Missing or null members on the way become new empty objects (and stay even when a later step
    fails). In an array the index may replace an element or, when it equals the size (or is "-"),
    append; missing array elements are never created. The empty pointer, a pointer without the
    leading "/", a path through a text or a number, and an empty member name fail. */
bool setValueAtPointer (juce::var& value, juce::String pointer, const juce::var& newValue);

/** Removes "//" line comments and block comments that lie outside string literals. A line
    comment keeps its line feed; an unterminated block comment removes everything to the end. */
juce::String stripJsonComments (const juce::String& text);

/** Walks the children of a var as (key, value) pairs: an array's elements with their indices,
    an object's members with their names, in stored order. Any other value has no children. */
class VarChildIterator
{
public:
    VarChildIterator (const juce::var& value, int index, int propertyPosition);

    VarChildIterator& operator++();
    bool operator!= (const VarChildIterator& other) const;
    std::pair<juce::var, juce::var> operator*() const;

private:
    juce::var value;
    int index = 0;
    int propertyPosition = 0;
};

VarChildIterator begin (const juce::var& value);
VarChildIterator end (const juce::var& value);

/** One JSON object bound to one file: loaded (comments allowed) when the file is set, written
    back whole by save(). Values are read and written by JSON pointer. Not locked: one thread at
    a time. */
class JsonFile
{
public:
    explicit JsonFile (const juce::String& path);
    explicit JsonFile (const juce::File& file);
    virtual ~JsonFile();

    /** Binds the object to `file` and loads it. */
    virtual void setFile (const juce::File& file);

    /** Reads the file into `root`. A missing file, or one that is not a JSON object, gives an
        empty object; a file that is there but unusable is first copied beside it with the
        extension ".bad" added (as settings.json.bad), and that is logged. Something that is there
        but cannot be read (no read permission, not a regular file, larger than maxFileSize) gives
        an empty object too, is logged, and is never saved over. */
    virtual void load();

    /** Writes `root` to the file, creating its folder when missing. The file is replaced at once:
        readers see the old or the new text, never a mixture. True when the text was written;
        false, with the file untouched, when the write failed or the last load found it there but
        unreadable. A failure is logged with the file and its cause, once for as long as the same
        failure repeats (a full or read-only disk fails every save, and many save at each change). */
    virtual bool save();

    /** `root` becomes a new empty object; the file is not touched. */
    virtual void clear();

    const juce::File& getFile() const { return file; }

    /** The largest file load() reads. */
    static constexpr size_t maxFileSize = 16 * 1024 * 1024;

    /** The value at `pointer` converted to T (bool, int, juce::int64, double or juce::String),
        `defaultValue` when it is missing. */
    template <typename T>
    T get (const juce::String& pointer, const T& defaultValue) const
    {
        const auto value = getValueAtPointer (root, pointer, juce::var (defaultValue));
        if constexpr (std::is_same_v<T, juce::String>)
            return value.toString();
        else if constexpr (std::is_same_v<T, int>)
            return Platform::intFromJson (value, defaultValue);
        else if constexpr (std::is_same_v<T, juce::int64>)
            return Platform::int64FromJson (value, defaultValue);
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>)
            return static_cast<T> (value);
        else
            static_assert (! sizeof (T), "JsonFile::get reads bool, int, juce::int64, double or juce::String");
    }

    /** A text default makes a text result (and never a boolean one). */
    juce::String get (const juce::String& pointer, const char* defaultValue) const;

    int getInt (const juce::String& pointer, const int& defaultValue) const;
    juce::int64 getInt64 (const juce::String& pointer, const juce::int64& defaultValue) const;
    std::string getString (const juce::String& pointer, const char* defaultValue) const;

    /** Stores a text at `pointer`; call save() afterwards. */
    void setString (const juce::String& pointer, const juce::String& value);
    void setString (const char* pointer, const std::string& value);

protected:
    juce::File file;

public:
    /** The document; always a JSON object after construction. */
    juce::var root;

private:
    bool unreadable = false; // the last load found something there that it could not read
    JUCE_LEAK_DETECTOR (JsonFile)
};
} // namespace Kest

// The pointer functions read like the program's own vocabulary wherever they are called.
using Kest::getValueAtPointer;
using Kest::setValueAtPointer;
using Kest::stripJsonComments;
