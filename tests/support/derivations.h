#pragma once

// Arguments and the names marlet derives from them: checked as a table by the names' unit test,
// and on disk by a run of the built program for each.

#include <string>

namespace test_support {

struct derivation {
    std::string argument;
    std::string structure_file;
    std::string backup_file;
};

inline const derivation derivations[] = {
    {"base", "base.vrk", "base.bak"},
    {"base.dat", "base.dat", "base.bak"},
    {"a.b.vrk", "a.b.vrk", "a.bak"},
    {"base.", "base.", "base.bak"},
    {".vrk", ".vrk", ".bak"},
    {"dir.old/base", "dir.old/base.vrk", "dir.old/base.bak"},
    {"./base", "./base.vrk", "./base.bak"},
    {"../d/a.b.vrk", "../d/a.b.vrk", "../d/a.bak"},
    {"d/.vrk", "d/.vrk", "d/.bak"},
    {"-x/base", "-x/base.vrk", "-x/base.bak"},
};

}  // namespace test_support
