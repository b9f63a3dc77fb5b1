/*
 * Holds the operators of the Company list and finds a row by exact APN. The search runs from the
 * last row down, so of two rows with the same APN the later one wins. Because "Others" is the last
 * row and its APN is empty, an empty stored APN matches "Others" rather than an operator.
 */
#include "settings/CarrierTable.h"

#include <cstring>

// Public APN settings of the Spanish operators. "M\xA8\xAE" is "Mó" in GBK.
const CarrierRow CarrierTable[kCarrierRowCount] = {
    {"Vodafone", "airtelnet.es", "vodafone", "vodafone", 0},
    {"Orange", "orangeworld", "orange", "orange", 0},
    {"Yoigo", "internet", "", "", 0},
    {"Movistar", "movistar.es", "MOVISTAR", "MOVISTAR", 0},
    {"Euskaltel", "internet.euskaltel.mobi", "CLIENTE", "EUSKALTEL", 0},
    {"TeleCable", "internet.telecable.es", "telecable", "telecable", 0},
    {"M\xA8\xAE"
     "bil R",
     "internet.mundo-r.com", "", "", 0},
    {"ONO", "internet.ono.com", "", "", 0},
    {"Simyo", "gprs-service.com", "", "", 0},
    {"Jazztel", "jazzinternet", "", "", 0},
    {"DigiMobil", "internet.digimobil.es", "", "", 0},
    {"Eroski", "gprs.eroskimovil.es", "wap@wap", "wap125", 0},
    {"LycaMobile", "data.lycamobile.es", "lmes", "plus", 0},
    {"Pepephone", "gprs.pepephone.com", "", "", 0},
    {"Carrefour", "CARREFOURINTERNET", "", "", 0},
    {"Tuenti Movil", "tuenti.com", "tuenti", "tuenti", 0},
    {"Lebara", "gprsmov.lebaramobile.es", "lebara", "lebara", 0},
    {"Llamaya", "moreinternet", "", "", 0},
    {"Happy Movil", "internet.happymovil.es", "", "", 0},
    {"YouMobile", "internet.youmobile.es", "", "", 0},
    {"Lowi", "lowi.private.omv.es", "", "", 0},
    {"Freedompop", "freedompop.es", "", "", 0},
    {"Others", "", "", "", 1},
};

int32_t CarrierTable_rowForApn(const char *apn) {
    const int32_t row = CarrierTable_rowMatchingApn(apn);
    // An APN no row matches selects row 0, not "Others"; callers that must tell the two apart use
    // CarrierTable_rowMatchingApn.
    return row < 0 ? 0 : row;
}

int32_t CarrierTable_rowMatchingApn(const char *apn) {
    if (apn == nullptr) {
        return -1;
    }
    // Searched from the end, so that for a duplicate APN the later row is found and an empty APN
    // finds "Others".
    for (int32_t row = kCarrierRowCount - 1; row >= 0; --row) {
        if (strcmp(CarrierTable[row].apn, apn) == 0) {
            return row;
        }
    }
    return -1;
}
