// Every output is written under a temporary name in its own folder and
// renamed into place once it is complete and closed. A run that fails or is
// stopped by a signal removes its temporaries: the files of an earlier run
// stay as they were, no half-written file ever carries an output's name, and
// two runs writing the same names at once each leave whole files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Creates the temporary file behind the output `path` (mode as a new file
// would get, or that of the file it will replace) and returns an open
// descriptor, its name in tempPath. -1 with errno set when it cannot be made:
// the folder is missing or not writable, or `path` names a folder or a file
// that may not be written.
int createOutputFile(const std::string& path, std::string& tempPath);

// The output is complete and closed: renamed into place now, or with its
// group. Stops naming both names when the rename fails.
void outputClosed(const std::string& path);

// Outputs created between the two stay under their temporary names until the
// group is committed, so a failure anywhere in it leaves none of them.
// Groups may nest; the outermost commit renames. Groups belong to the
// thread that begins them.
void beginOutputGroup();
void commitOutputGroup();
// Ends the calling thread's group (however deep) without renaming and
// returns it, to be committed later, from any thread; 0 when none was open.
uint64_t leaveOutputGroup();
void commitOutputGroup(uint64_t group);

// Where the run reads one of its own outputs that is not yet in place: the
// temporary name, or `path` itself.
std::string outputReadPath(const std::string& path);

// Removes every temporary not yet renamed. Runs by itself at exit and on
// the signals that end a process.
void discardOutputs();

// Stops with status 1 before anything is written when an output would be
// one of the run's inputs: the same name, or the same file (device and
// inode) under another name or link.
void refuseOutputsOverInputs(const std::vector<std::string>& outputs,
                             const std::vector<std::string>& inputs);
