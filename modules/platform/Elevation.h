#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// File operations carried out with administrator rights.
//
// The unprivileged side writes a plan (the operations as JSON) to a 0600 file in its private
// temp folder and starts the program itself through an Elevator. The elevated side reads the
// plan only when it is a regular file of the calling user that nobody else can write, and
// carries out nothing but the four kinds of operation below, with system calls: no shell, no
// script, no other program.
namespace Kest::Platform
{
struct FileOperation
{
    enum class Kind
    {
        deleteFile,      // JSON: { "op": "delete", "path": p, "folder": false }
        deleteFolder,    // JSON: { "op": "delete", "path": p, "folder": true }: with its contents
        createDirectory, // JSON: { "op": "createDirectory", "path": p }: with missing parents
        copy,            // JSON: { "op": "copy", "source": p, "destination": q }
        move             // JSON: { "op": "move", "source": p, "destination": q }
    };

    Kind kind = Kind::deleteFile;
    juce::String path;        // the file or folder; the source of a copy or move
    juce::String destination; // copy and move only

    bool operator== (const FileOperation&) const = default;
};

struct FileOperationPlan
{
    std::vector<FileOperation> operations;
    /** The same operations as the batch script a support engineer reads; never executed. */
    juce::String script;

    juce::String toJson() const;

    /** Parses a plan. Refuses the whole plan (nothing returned, `error` says why) when it is not
        a JSON object with an "operations" array, holds another kind of operation, or names a
        path that is not plain: absolute, without "." or ".." parts, empty parts or a trailing
        "/" (such a path could act outside the folder the user was asked about). */
    static std::optional<FileOperationPlan> fromJson (const juce::String& text, juce::String& error);
};

/** True for a path that is plain in the sense above. */
bool isPlainAbsolutePath (const juce::String& path);

/** Writes the plan to a new file "<baseName>.json" in `folder`, or, when that name is taken,
    "<baseName>2.json", then 3 and so on; created with mode 0600. An empty path on failure. */
juce::File writePlanFile (const FileOperationPlan& plan, const juce::File& folder, const juce::String& baseName = "copy");

/** The elevated side's read: refuses (nothing returned, `error` says why) a symbolic link, a
    file that is not regular, not owned by `callingUser` or open to group or others. */
std::optional<FileOperationPlan> readPlanFile (const juce::File& file, uid_t callingUser, juce::String& error);

/** The user who asked for the elevation: $PKEXEC_UID when running as root through pkexec,
    otherwise the real user id. */
uid_t callingUserId();

/** True for "/", a user's home folder (any account of the system) and a mount point. */
bool isProtectedFolder (const juce::String& path);

/** The mount points a mount table in the /proc/<pid>/mountinfo format names (the fifth field of
    every line), with its octal escapes ("\\040" for a blank) undone, as isProtectedFolder reads
    the system's. */
std::set<std::string> readMountPoints (std::istream& table);

/** Carries out the plan in order. Deletions and folder creations go on after a failure; the
    first copy or move that fails ends the run. 0 when every operation took effect (a deleted
    path is gone, a folder exists, a copied or moved file is at its destination), 1 otherwise;
    `errors` tells what failed. A recursive deletion of a protected folder is refused, never
    follows symbolic links and does not enter other file systems. */
int carryOutPlan (const FileOperationPlan& plan, juce::StringArray& errors);

//==============================================================================
/** Starts a program with administrator rights and waits for it. */
class Elevator
{
public:
    enum class Outcome
    {
        ran,     // the program ran; exitCode is its exit code
        refused, // the user declined the authentication
        failed,  // it could not be started for another reason
        stopped  // the caller stopped waiting (shouldStop); what the program does is not known
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        int exitCode = -1;
    };

    virtual ~Elevator() = default;
    /** Runs `program` with `arguments` elevated and waits for its end. `shouldStop` (may be
        empty) is asked while it waits (as ChildProcess::waitForExitOrStop asks it): once it
        answers true the wait ends at once, as `stopped`. */
    virtual Result runElevated (const juce::File& program, const juce::StringArray& arguments,
                                const std::function<bool()>& shouldStop) = 0;

    /** The process-wide elevator: pkexec unless one was installed. */
    static std::shared_ptr<Elevator> current();
    /** Installs another elevator (tests); nullptr goes back to pkexec. */
    static void setCurrent (std::shared_ptr<Elevator> elevator);
};

/** Elevation through polkit's pkexec: exit code 126 means the user dismissed the prompt, 127
    that no authorisation could be had.

    A wait that is stopped ends pkexec (SIGTERM) while it still asks for the password: it runs
    as the user until then, and its end withdraws the prompt, whose answer nobody would take any
    more. Once authorised, pkexec has become the program itself, running as root: the user's
    signal does not reach it, and it is left to finish the operations it was given on its own
    (ending it part-way would leave them half done). Either way the process is reaped in the
    background once it ends. */
class PkexecElevator : public Elevator
{
public:
    /** `pkexec` empty: /usr/bin/pkexec or /bin/pkexec. */
    explicit PkexecElevator (const juce::File& pkexec = {});
    Result runElevated (const juce::File& program, const juce::StringArray& arguments,
                        const std::function<bool()>& shouldStop) override;

private:
    juce::File pkexec;
};
} // namespace Kest::Platform
