#include "package/ProvinceTable.h"

// The names are GBK bytes, as region names are stored in database files.
const ProvinceInfo kProvinceTable[kProvinceCount] = {
    {0, 2000, "\xb1\xb1\xbe\xa9", "beijing", 461, 125, 32, 10},              // 北京
    {1, 2001, "\xc9\xcf\xba\xa3", "shanghai", 539, 204, 32, 10},             // 上海
    {2, 2002, "\xcc\xec\xbd\xf2", "tianjin", 475, 136, 32, 10},              // 天津
    {3, 2003, "\xd6\xd8\xc7\xec", "chongqing", 363, 218, 32, 10},            // 重庆
    {4, 2004, "\xba\xda\xc1\xfa\xbd\xad", "heilongjiang", 555, 47, 40, 10},  // 黑龙江
    {5, 2005, "\xbc\xaa\xc1\xd6", "jilin", 549, 79, 32, 10},                 // 吉林
    {6, 2006, "\xc1\xc9\xc4\xfe", "liaoning", 523, 102, 32, 10},             // 辽宁
    {7, 2007, "\xc4\xda\xc3\xc9\xb9\xc5", "neimenggu", 358, 124, 40, 10},    // 内蒙古
    {8, 2008, "\xba\xd3\xb1\xb1", "hebei", 444, 143, 32, 10},                // 河北
    {9, 2009, "\xc9\xbd\xce\xf7", "shanxi", 408, 149, 32, 10},               // 山西
    {10, 2010, "\xc9\xc2\xce\xf7", "sanxi", 367, 185, 32, 10},               // 陕西
    {11, 2011, "\xc9\xbd\xb6\xab", "shandong", 478, 156, 32, 10},            // 山东
    {12, 2012, "\xd0\xc2\xbd\xae", "xinjiang", 119, 102, 32, 10},            // 新疆
    {13, 2013, "\xce\xf7\xb2\xd8", "xizang", 100, 196, 32, 10},              // 西藏
    {14, 2014, "\xc7\xe0\xba\xa3", "qinghai", 208, 167, 32, 10},             // 青海
    {15, 2015, "\xb8\xca\xcb\xe0", "gansu", 320, 177, 32, 10},               // 甘肃
    {16, 2016, "\xc4\xfe\xcf\xc4", "ningxia", 344, 156, 32, 10},             // 宁夏
    {17, 2017, "\xba\xd3\xc4\xcf", "henan", 425, 186, 32, 10},               // 河南
    {18, 2018, "\xbd\xad\xcb\xd5", "jiangxu", 511, 188, 32, 10},             // 江苏
    {19, 2019, "\xba\xfe\xb1\xb1", "hubei", 413, 211, 32, 10},               // 湖北
    {20, 2020, "\xd5\xe3\xbd\xad", "zhejiang", 516, 227, 32, 10},            // 浙江
    {21, 2021, "\xb0\xb2\xbb\xd5", "anhui", 476, 206, 32, 10},               // 安徽
    {22, 2022, "\xb8\xa3\xbd\xa8", "fujian", 495, 258, 32, 10},              // 福建
    {23, 2023, "\xbd\xad\xce\xf7", "jiangxi", 463, 244, 32, 10},             // 江西
    {24, 2024, "\xba\xfe\xc4\xcf", "hunan", 409, 246, 32, 10},               // 湖南
    {25, 2025, "\xb9\xf3\xd6\xdd", "guizhou", 349, 258, 32, 10},             // 贵州
    {26, 2026, "\xcb\xc4\xb4\xa8", "sichuan", 297, 220, 32, 10},             // 四川
    {27, 2027, "\xb9\xe3\xb6\xab", "guangdong", 443, 284, 32, 10},           // 广东
    {28, 2028, "\xd4\xc6\xc4\xcf", "yunnan", 275, 280, 32, 10},              // 云南
    {29, 2029, "\xb9\xe3\xce\xf7", "guangxi", 375, 283, 32, 10},             // 广西
    {30, 2030, "\xba\xa3\xc4\xcf", "hainan", 396, 328, 32, 10},              // 海南
    {31, 2031, "\xcf\xe3\xb8\xdb", "xianggang", 459, 299, 32, 10},           // 香港
    {32, 2032, "\xcc\xa8\xcd\xe5", "taiwan", 542, 274, 32, 10},              // 台湾
    {33, 2033, "\xb0\xc4\xc3\xc5", "aomen", 444, 308, 32, 10},               // 澳门
};
