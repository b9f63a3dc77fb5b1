/*
 * Builds province lists for the command line, either from a package's regions or from the fixed
 * province table. It finds an item typed by the user among them and lists the numbered ones as
 * text. Only entries with a number of 0 or more can be found or listed.
 */
#include "tools/cli/CliProvinces.h"

#include "base/TextUtil.h"
#include "common_k27/ShownText.h"
#include "package/ProvinceTable.h"

#include <cstring>

// A region takes its number and Latin name from the first table row whose GBK name matches it
// ignoring case and whose number no earlier region already took. A later region with the same name
// keeps -1 and an empty Latin name.
std::vector<CliProvince> CliProvinces_ofPackage(const PackageDatabase &package) {
    std::vector<CliProvince> provinces;
    std::vector<bool> numbered(kProvinceCount, false);
    for (uint32_t i = 0; i < package.province.regionCount; ++i) {
        const ProvinceRegion &region = package.province.regions[i];
        // The name is converted within the fixed size of the region's name field.
        CliProvince province{-1, ShownText_fromGbk(region.name, sizeof region.name), "", region.recordCount};
        for (const ProvinceInfo &row : kProvinceTable) {
            if (Text_equalsIgnoreCase(region.name, row.gbkName) && !numbered[size_t(row.index)]) {
                numbered[size_t(row.index)] = true;
                province.number = row.index;
                province.latinName = row.latinName;
                break;
            }
        }
        provinces.push_back(province);
    }
    return provinces;
}

std::vector<CliProvince> CliProvinces_table() {
    std::vector<CliProvince> provinces;
    for (const ProvinceInfo &row : kProvinceTable) {
        provinces.push_back({row.index, ShownText_fromGbk(row.gbkName), row.latinName, 0});
    }
    return provinces;
}

// An item matches by decimal number (for example "7" finds number 7), by shown name exactly, or by
// Latin name ignoring case. The first match wins, and -1 means none matched.
int CliProvinces_find(const std::vector<CliProvince> &provinces, const std::string &item) {
    for (const CliProvince &province : provinces) {
        if (province.number >= 0 && (item == std::to_string(province.number) || item == province.name ||
                                     Text_equalsIgnoreCase(item.c_str(), province.latinName))) {
            return province.number;
        }
    }
    return -1;
}

// Gives entries like "3 name (latin)" joined by ", ", or an empty text when nothing is numbered.
std::string CliProvinces_listText(const std::vector<CliProvince> &provinces) {
    std::string text;
    for (const CliProvince &province : provinces) {
        if (province.number >= 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(province.number) + " " + province.name + " (" +
                    province.latinName + ")";
        }
    }
    return text;
}
