// The provinces of a package as the command line names them. A province's number is its row in the national
// province table (0..33), the index the province choice has always used: it stays the same from one package to
// the next, whichever provinces a package carries and in whatever order. inspect prints it, and --provinces takes
// it or the province's name.
#pragma once

#include "package/PackageDatabase.h"

#include <string>
#include <vector>

// One province a package carries.
struct CliProvince {
    int number;             // its row in the province table; -1 for a region no row names (it cannot be chosen)
    std::string name;       // the region's name as stored, shown (ShownText_fromGbk)
    const char *latinName;  // the table's Latin name ("beijing"); "" when number is -1
    uint32_t records;       // its point records
};

// The package's province regions in the package's order. Only the first region of a name is ever merged, so a
// later one of the same name has no number either.
std::vector<CliProvince> CliProvinces_ofPackage(const PackageDatabase &package);

// The provinces of the province table, for a package that is not at hand yet (--url, --online).
std::vector<CliProvince> CliProvinces_table();

// The number of the province item names among provinces (those with a number): the number itself as inspect
// prints it, the name as inspect prints it, or the Latin name in any case; -1 when none of them is it.
int CliProvinces_find(const std::vector<CliProvince> &provinces, const std::string &item);

// "0 北京 (beijing), 1 上海 (shanghai), ...": the provinces that have a number, for a message.
std::string CliProvinces_listText(const std::vector<CliProvince> &provinces);
