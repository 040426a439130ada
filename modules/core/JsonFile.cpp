/*
 * Keeps a settings document as one JSON object bound to a file, and reads and writes its values by
 * JSON pointer. Loading reads the file up to maxFileSize, strips comments and parses it. On any
 * failure it falls back to an empty object: a file that was read but did not parse to an object is
 * set aside, and one that could not be read is flagged so that save() refuses to overwrite it. The
 * pointer walkers share splitPointer and arrayIndex, so reading and writing resolve tokens alike.
 * Failed saves are logged once per file and cause through FailedSaves.
 */
#include "modules/core/JsonFile.h"
#include "modules/platform/TextInput.h"

#include "modules/core/Logging.h"
#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace Kest
{
namespace
{
struct PointerStep
{
    juce::String token; // unescaped
    juce::String rest;  // from the next "/" on; empty at the last token
};

/** Splits a pointer that starts with "/" into its first token and the rest. */
PointerStep splitPointer (const juce::String& pointer)
{
    // The search starts at index 1 to skip the leading "/": "/a~1b/c" gives token "a/b" and rest
    // "/c", while "/a" gives token "a" and an empty rest, which ends the walk.
    const auto next = pointer.indexOfChar (1, '/');
    PointerStep step;
    step.token = next < 0 ? pointer.substring (1) : pointer.substring (1, next);
    step.rest = next < 0 ? juce::String() : pointer.substring (next);
    // "~1" is decoded before "~0", so "~01" becomes "~1" rather than "/".
    step.token = step.token.replace ("~1", "/").replace ("~0", "~");
    return step;
}

/** The array index a token stands for, or -1 when it stands for none. */
juce::int64 arrayIndex (const juce::String& token, int size)
{
    if (token == "-")
        return size;
    if (token == "0")
        return 0;
    // Leading zeros make no index: "007" gives -1, while "0" alone gives 0.
    if (token.startsWithChar ('0'))
        return -1;

    auto p = token.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    // A sign is read after any leading whitespace. "+5" gives 5, but "-0" still gives 0, because
    // only a negative nonzero number is rejected.
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    juce::int64 number = 0;
    // Capping at limit keeps number * 10 + 9 below the int64 maximum, so a long run of digits
    // saturates instead of overflowing and then fails any range check against an int size.
    constexpr auto limit = std::numeric_limits<juce::int64>::max() / 10 - 10;
    // Reading stops at the first non-digit, so "3x" gives 3.
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        number = juce::jmin (limit, number * 10 + (*p - '0'));

    return negative && number > 0 ? -1 : number;
}

bool isInRange (juce::int64 index, int size)
{
    return index >= 0 && index < size;
}

/** The files whose last save failed, with what the log was told about it. A disk that keeps
    failing (full, read-only) fails every save, and settings are saved at every change: each file
    is told once per cause, and again only after it was saved in between. */
class FailedSaves
{
public:
    // Logs `line` only when it differs from what was last logged for this path: a repeated cause
    // stays silent, and a different cause is logged at once.
    static void report (const juce::File& file, const juce::String& line, LogLevel level)
    {
        {
            const std::lock_guard<std::mutex> guard (lock());
            auto& told = lines()[file.getFullPathName()];
            if (told == line)
                return;
            told = line;
        }
        // Logged after the guard is released, so the mutex is not held while the logger runs.
        Logging::logMessage (line, level);
    }

    // Forgetting the path means the next failure is logged again, even when its text matches the
    // last one.
    static void saved (const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard (lock());
        lines().erase (file.getFullPathName());
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }

    static std::map<juce::String, juce::String>& lines()
    {
        static std::map<juce::String, juce::String> m;
        return m;
    }
};
} // namespace

juce::var getValueAtPointer (const juce::var& value, juce::String pointer, const juce::var& defaultValue)
{
    juce::var current = value;
    for (;;)
    {
        // Only the caller's pointer can be empty or lack the "/" here, because every later pointer
        // is a rest that starts with "/".
        if (pointer.isEmpty())
            return defaultValue;
        if (! pointer.startsWithChar ('/'))
            return {};

        const auto step = splitPointer (pointer);
        if (auto* object = current.getDynamicObject())
        {
            // The JSON reader admits no member with an empty name, so such a member is never there.
            const bool present = step.token.isNotEmpty() && object->hasProperty (step.token);
            if (step.rest.isEmpty())
                return present ? object->getProperty (step.token) : defaultValue;
            // A missing member carries on as a void value, which the next step turns into
            // defaultValue: "/a/b" on {} gives the default.
            current = present ? object->getProperty (step.token) : juce::var();
        }
        else if (auto* array = current.getArray())
        {
            const auto index = arrayIndex (step.token, array->size());
            // isInRange rejects both -1 and the size, so "-" and negative tokens never find an
            // element; the index is cast to int only after this check.
            const bool present = isInRange (index, array->size());
            if (step.rest.isEmpty())
                return present ? array->getReference ((int) index) : defaultValue;
            current = present ? array->getReference ((int) index) : juce::var();
        }
        else
        {
            return defaultValue;
        }
        pointer = step.rest;
    }
}

bool setValueAtPointer (juce::var& value, juce::String pointer, const juce::var& newValue)
{
    juce::var current = value; // objects and arrays are shared, so changes land in `value`
    for (;;)
    {
        if (pointer.isEmpty() || ! pointer.startsWithChar ('/'))
            return false;

        const auto step = splitPointer (pointer);
        if (auto* object = current.getDynamicObject())
        {
            // A member without a name would make the file unreadable at its next load.
            if (step.token.isEmpty())
                return false;
            if (step.rest.isEmpty())
            {
                object->setProperty (step.token, newValue);
                return true;
            }
            // Writing 1 at "/a/b" in {} makes "a" a new object here and then sets its "b", giving
            // {"a":{"b":1}}.
            auto child = object->getProperty (step.token);
            if (child.isVoid())
            {
                child = new juce::DynamicObject();
                object->setProperty (step.token, child);
            }
            current = child;
        }
        else if (auto* array = current.getArray())
        {
            // With size 2, "/1" replaces the second element, "/2" or "/-" appends, and "/3"
            // returns false.
            const auto size = array->size();
            const auto index = arrayIndex (step.token, size);
            if (step.rest.isEmpty())
            {
                if (isInRange (index, size))
                    array->set ((int) index, newValue);
                else if (index == size)
                    array->add (newValue);
                else
                    return false;
                return true;
            }
            if (! isInRange (index, size))
                return false; // missing elements are never created
            // Unlike a missing object member, a void or scalar element is never replaced by an
            // object, so the next step returns false.
            current = array->getReference ((int) index);
        }
        else
        {
            return false;
        }
        pointer = step.rest;
    }
}

juce::String stripJsonComments (const juce::String& text)
{
    // Text with neither opener is returned unchanged, without the byte scan.
    if (! text.contains ("//") && ! text.contains ("/*"))
        return text;

    // Scanning UTF-8 bytes is enough: every byte of a multi-byte character is above 0x7F, so none
    // of them matches a quote, slash, star, backslash or line feed.
    const char* bytes = text.toRawUTF8();
    const size_t length = text.getNumBytesAsUTF8();

    std::string out;
    out.reserve (length);

    enum class State { normal, inString, inLineComment, inBlockComment };
    auto state = State::normal;
    bool escaped = false;

    for (size_t i = 0; i < length; ++i)
    {
        const char c = bytes[i];
        const char next = i + 1 < length ? bytes[i + 1] : 0;

        switch (state)
        {
            case State::normal:
                if (c == '"')
                {
                    out += c;
                    state = State::inString;
                    escaped = false;
                }
                else if (c == '/' && next == '/')
                {
                    state = State::inLineComment;
                    ++i;
                }
                else if (c == '/' && next == '*')
                {
                    state = State::inBlockComment;
                    ++i;
                }
                else
                {
                    out += c;
                }
                break;

            case State::inString:
                out += c;
                if (c == '"' && ! escaped)
                    state = State::normal;
                // In "a\\" the second backslash clears escaped, so the quote after it ends the
                // string. In "a\" the quote is escaped and the string goes on.
                escaped = (c == '\\' && ! escaped);
                break;

            case State::inLineComment:
                if (c == '\n')
                {
                    out += c;
                    state = State::normal;
                }
                break;

            case State::inBlockComment:
                // Line feeds inside a block comment are dropped, unlike the one that ends a line
                // comment.
                if (c == '*' && next == '/')
                {
                    state = State::normal;
                    ++i;
                }
                break;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

VarChildIterator::VarChildIterator (const juce::var& v, int i, int position)
    : value (v), index (i), propertyPosition (position)
{
}

// Only the counter for the value's kind moves, matching end(): an array's end differs from begin
// in index, and an object's in propertyPosition.
VarChildIterator& VarChildIterator::operator++()
{
    if (value.isArray())
        ++index;
    else if (value.getDynamicObject() != nullptr)
        ++propertyPosition;
    return *this;
}

bool VarChildIterator::operator!= (const VarChildIterator& other) const
{
    // Comparing both counters lets one test serve arrays and objects. For any other value, begin
    // and end are both (0, 0), so a loop over them never runs.
    return index != other.index || propertyPosition != other.propertyPosition;
}

std::pair<juce::var, juce::var> VarChildIterator::operator*() const
{
    // Array keys are the index as a number, object keys the member name as text; a position past
    // the end gives a pair of void values.
    if (auto* array = value.getArray())
        return { juce::var (index), juce::isPositiveAndBelow (index, array->size()) ? array->getReference (index) : juce::var() };

    if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        if (juce::isPositiveAndBelow (propertyPosition, properties.size()))
            return { juce::var (properties.getName (propertyPosition).toString()), properties.getValueAt (propertyPosition) };
    }
    return {};
}

VarChildIterator begin (const juce::var& value)
{
    return { value, 0, 0 };
}

VarChildIterator end (const juce::var& value)
{
    if (auto* array = value.getArray())
        return { value, array->size(), 0 };
    if (auto* object = value.getDynamicObject())
        return { value, 0, object->getProperties().size() };
    return { value, 0, 0 };
}

JsonFile::JsonFile (const juce::String& path)
{
    // Called from a constructor, setFile runs JsonFile's own version even in a subclass that
    // overrides it.
    setFile (juce::File (path));
}

JsonFile::JsonFile (const juce::File& f)
{
    setFile (f);
}

JsonFile::~JsonFile() = default;

void JsonFile::setFile (const juce::File& f)
{
    file = f;
    load();
}

void JsonFile::load()
{
    // Both are reset first, so a reload starts from an empty, saveable state whatever the last
    // load found.
    root = new juce::DynamicObject();
    unreadable = false;

    // A default-constructed File means no file is bound: the object stays empty and save()
    // refuses.
    if (file == juce::File())
        return;

    auto read = Platform::readBoundedFile (file, maxFileSize);
    if (read.isUnreadable())
    {
        // What stands there may hold the user's settings: the next save must not replace it.
        unreadable = true;
        Logging::logMessage ("Settings file " + file.getFullPathName() + " could not be read: starting empty and leaving it as it is",
                             LogLevel::warn);
        return;
    }
    // Nothing was read yet nothing was flagged unreadable, so the object stays empty and save()
    // may write the file.
    if (! read.wasRead())
        return;

    const auto& bytes = read.bytes;
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    juce::var parsed;
    const auto result = Platform::parseJson (stripJsonComments (text), parsed);
    // A document that parses to an array or a scalar is treated like a broken one; "[1]" is set
    // aside as "not a JSON object".
    if (result.wasOk() && parsed.getDynamicObject() != nullptr)
    {
        root = parsed;
        return;
    }

    // The next save would replace the file: keep what was there for the user (or support) to recover.
    Platform::keepUnusableFileAside (file, bytes, result.failed() ? result.getErrorMessage() : juce::String ("not a JSON object"),
                                     "settings file");
}

bool JsonFile::save()
{
    if (file == juce::File())
        return false;
    if (root.getDynamicObject() == nullptr)
        return false;
    // unreadable survives clear() and is reset only by load(), so a file that could not be read is
    // not saved over until it is loaded again.
    if (unreadable)
    {
        FailedSaves::report (file, "Not saving over " + file.getFullPathName() + ", which could not be read", LogLevel::warn);
        return false;
    }

    // The result is not checked; a folder that cannot be made shows up as a failed write below.
    file.getParentDirectory().createDirectory();
    if (! Platform::writeFileAtomically (file, juce::JSON::toString (root, false, 15)))
    {
        FailedSaves::report (file, "Could not save " + file.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (errno)),
                             LogLevel::error);
        return false;
    }
    FailedSaves::saved (file);
    return true;
}

void JsonFile::clear()
{
    root = new juce::DynamicObject();
}

juce::String JsonFile::get (const juce::String& pointer, const char* defaultValue) const
{
    return get<juce::String> (pointer, juce::String::fromUTF8 (defaultValue != nullptr ? defaultValue : ""));
}

int JsonFile::getInt (const juce::String& pointer, const int& defaultValue) const
{
    return get<int> (pointer, defaultValue);
}

juce::int64 JsonFile::getInt64 (const juce::String& pointer, const juce::int64& defaultValue) const
{
    return get<juce::int64> (pointer, defaultValue);
}

std::string JsonFile::getString (const juce::String& pointer, const char* defaultValue) const
{
    return get (pointer, defaultValue).toStdString();
}

void JsonFile::setString (const juce::String& pointer, const juce::String& value)
{
    // The result of setValueAtPointer is dropped, so a pointer it cannot store at changes nothing
    // and reports nothing.
    setValueAtPointer (root, pointer, juce::var (value));
}

void JsonFile::setString (const char* pointer, const std::string& value)
{
    setString (juce::String::fromUTF8 (pointer), juce::String::fromUTF8 (value.data(), (int) value.size()));
}
} // namespace Kest
