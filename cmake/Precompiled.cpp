// Compiled by the targets that make a precompiled header (see Precompiled.cmake): the header is
// made along with this file, which adds nothing else.
