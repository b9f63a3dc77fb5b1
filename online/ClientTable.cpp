#include "online/ClientTable.h"

#include "TorvaneConfig.h"

#include <cstring>

// The maker's client companies and brands. Chinese names are written as their GBK bytes.
// clang-format off: the formatter alternates between two layouts of this table
const char ClientTable[kClientTableRows][kClientNameSize] = {
    /*  0 */ "                     ",                     // 21 spaces: the blank brand
    /*  1 */ "DorvaniAuto",                               // 11 bytes
    /*  2 */ "\xF6\xCE\xCD\xBE\xB4\xEF\xB5\xE7\xD7\xD3",  // 鑫途达电子
    /*  3 */ "Marvolt",
    /*  4 */ "TQA",
    /*  5 */ "\xBB\xAA\xB3\xDB\xBF\xC6\xBC\xBC",  // 华驰科技
    /*  6 */ "Nexaride",
    /*  7 */ "\xB0\xB2\xD0\xD0\xCE\xC0\xCA\xBF",  // 安行卫士
    /*  8 */ "Quillon GPS",
    /*  9 */ "\xC2\xB7\xB0\xB2\xD0\xC7",  // 路安星
    /* 10 */ "Brightway",
    /* 11 */ "\xC1\xE8\xBA\xBD\xB5\xBC\xBA\xBD",  // 凌航导航
    /* 12 */ "Cendra",
    /* 13 */ "\xCB\xD9\xB6\xDC\xB5\xE7\xD7\xD3",  // 速盾电子
    /* 14 */ "Halvex",
    /* 15 */ "\xC3\xF7\xCD\xBE\xBF\xC6\xBC\xBC",  // 明途科技
    /* 16 */ "Roadmint",
    /* 17 */ "\xC8\xF1\xD1\xDB\xD0\xD0\xB3\xB5",  // 锐眼行车
    /* 18 */ "Zentaro",
    /* 19 */ "\xCC\xEC\xC8\xF0\xB4\xEF",  // 天瑞达
    /* 20 */ "Pelagon",
    /* 21 */ "\xBD\xF0\xCE\xC0\xCD\xBE",  // 金卫途
    /* 22 */ "Sorvik",
    /* 23 */ "\xBA\xEA\xC0\xD7\xB5\xE7\xD7\xD3",  // 宏雷电子
    /* 24 */ "Lumetra",
    /* 25 */ "\xD7\xBF\xBA\xBD\xD0\xC7",  // 卓航星
    /* 26 */ "Drivora",
    /* 27 */ "\xB3\xA9\xD0\xD0\xB1\xA6",  // 畅行宝
    /* 28 */ "Kestrel Auto",
    /* 29 */ "Fendrolx",                  // 8 bytes
    /* 30 */ "\xD0\xC7\xE6\xE4\xCD\xA8",  // 星驿通
    /* 31 */ "Arvanti",
    /* 32 */ "\xB3\xDB\xB0\xB2\xB4\xEF",  // 驰安达
    /* 33 */ "Veltrix",
    /* 34 */ "\xC0\xD7\xCA\xD8\xBB\xA4",  // 雷守护
    /* 35 */ "Mobrio",
    /* 36 */ "\xD4\xC6\xCD\xBE\xB0\xB2",  // 云途安
    /* 37 */ "Cobaltline",
    /* 38 */ "Caskerimo8",                                // 10 bytes
    /* 39 */ "\xBA\xE3\xC2\xB7\xCD\xA8\xBF\xC6\xBC\xBC",  // 恒路通科技
    /* 40 */ "Greyfin",
    /* 41 */ "\xD6\xC7\xED\xF8\xB5\xBC\xBA\xBD",  // 智眸导航
    /* 42 */ "Ardena",
    /* 43 */ "\xB1\xB1\xB3\xBD\xD0\xD0",  // 北辰行
    /* 44 */ "Solvane",
    /* 45 */
    "\xC9\xEE\xDB\xDA\xCA\xD0\xCE\xAC\xCD\xD8\xC0\xBD\xB5\xE7\xD7\xD3\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE\xB9\xAB\xCB"
    "\xBE",  // 深圳市维拓澜电子科技有限公司, 28 bytes
    /* 46 */ "Trekora",
    /* 47 */ "\xB6\xAB\xDD\xB8\xCA\xD0\xBD\xDD\xD0\xD0\xCD\xA8\xD1\xB6",  // 东莞市捷行通讯
    /* 48 */ "Vioma",
    /* 49 */ "\xB9\xE3\xD6\xDD\xD4\xC3\xBC\xDD",  // 广州悦驾
    /* 50 */ "Quintar",
    /* 51 */ "\xB7\xC9\xD3\xA5\xD1\xDB",  // 飞鹰眼
    /* 52 */ "Elvaro",
    /* 53 */ "\xB0\xB2\xCD\xBE\xC8\xF0",  // 安途瑞
    /* 54 */ "Baxendale Car",
    /* 55 */ "\xC0\xB6\xB6\xDC\xCE\xC0\xD0\xD0",  // 蓝盾卫行
    /* 56 */ "Ombrano",
    /* 57 */ "\xBC\xD1\xB3\xCC\xB5\xBC\xBA\xBD",  // 佳程导航
    /* 58 */ "Ruvex Drive",
    /* 59 */ "\xBC\xAB\xB9\xE2\xD0\xD0",  // 极光行
    /* 60 */ "Yarrowby",
    /* 61 */ "\xC0\xBD\xCD\xBE\xCD\xA8",  // 澜途通, 6 bytes
    /* 62 */ "Pinnacor",
    /* 63 */ "\xB8\xA3\xD4\xCB\xB4\xEF\xB5\xE7\xD7\xD3",  // 福运达电子
    /* 64 */ "Wexford Nav",
    /* 65 */ "\xD0\xF1\xC8\xD5\xD0\xD0\xB3\xB5\xBC\xC7\xC2\xBC",  // 旭日行车记录
    /* 66 */ "Idrana",
};
// clang-format on

namespace {

// True when text begins with the whole of prefix (strncmp stops at the NUL of a shorter text).
bool beginsWith(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

int LookupClient(const char *clientName) {
    if (clientName == nullptr) {
        return -1;
    }
    for (int row = 0; row < kClientTableRows; ++row) {
        if (beginsWith(clientName, ClientTable[row])) {
            return row;
        }
    }
    return -1;
}

int IsClientAcceptedForBrand(const char *buildBrand, const char *clientName) {
    if (buildBrand == nullptr) {
        buildBrand = "";
    }
    if (strncmp(buildBrand, kBlankBrand, kBlankBrandLength) == 0) {
        return 1;
    }
    if (LookupClient(clientName) < 0) {
        return 1;
    }
    if (beginsWith(clientName, buildBrand)) {
        return 1;
    }
    if (beginsWith(clientName, ClientTable[kClientRowPartnerShort]) ||
        beginsWith(clientName, ClientTable[kClientRowPartnerLong])) {
        return 1;
    }
    return 0;
}

int IsClientAccepted(void *, const char *clientName) {
    return IsClientAcceptedForBrand(TorvaneConfig::kBuildBrand, clientName);
}
