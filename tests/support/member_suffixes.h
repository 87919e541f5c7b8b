// The 26 member suffixes of a project, in the slot order of the format, written
// out independently of the library's own table. Header only, so the fuzz targets
// share it too.
#pragma once

namespace varnel::test {

inline constexpr int kMemberSlots = 26;

inline constexpr const char* kMemberSuffixes[kMemberSlots] = {
    "1.nwq",  "1.dat",  ".nwq",   ".dat",   "2.nwq",  "2.dat",  "3.nwq",  "3.dat",  "4.nwq",
    "4.dat",  "5.nwq",  "5.dat",  "6.nwq",  "6.dat",  "7.nwq",  "7.dat",  "8.nwq",  "8.dat",
    "9.nwq",  "9.dat",  "10.nwq", "10.dat", "11.nwq", "11.dat", "12.nwq", "12.dat",
};

}  // namespace varnel::test
