/*
 * Holds the register layouts of five SunSpec models as constant data and answers lookups on them,
 * by model ID, point name, length or SunSpec type. buildModels() fills the tables on the first
 * call of models(), and findModel() searches that same vector, so the pointers handed out lead
 * into shared data that stays unchanged afterwards. The two type functions do not touch the model
 * tables; both go through typeRow() into kTypes. What links the halves is the type text of a
 * point, which has to match a row of kTypes exactly.
 */
#include "SunSpecModels.h"

#include <algorithm>

namespace vantrel::catalogue::sunspec {

namespace {

// Taken point by point from the SunSpec model files (json/model_N.json): names, sizes and
// types in their order, offsets summed from the ID register.
std::vector<ModelTable> buildModels() {
    // Entries are filled by position, in the order the members of ModelTable and Point are
    // declared; offset and size are both uint16_t, so swapping them would still compile. In each
    // table the last fixed point ends at length + 2, because L counts neither ID nor itself: in
    // model 103, EvtVnd4 at 50 takes 2 registers and ends at 52 = 50 + 2.
    std::vector<ModelTable> all;
    // L = 66 includes Pad at offset 67. With L = 65 the block ends after DA at 66, and register 67
    // already belongs to whatever follows it.
    all.push_back(ModelTable{1,
                             "common",
                             66,
                             {65},
                             {{"ID", 0, 1, "uint16"},
                              {"L", 1, 1, "uint16"},
                              {"Mn", 2, 16, "string"},
                              {"Md", 18, 16, "string"},
                              {"Opt", 34, 8, "string"},
                              {"Vr", 42, 8, "string"},
                              {"SN", 50, 16, "string"},
                              {"DA", 66, 1, "uint16"},
                              {"Pad", 67, 1, "pad"}},
                             std::nullopt});
    // Two-register points push the next offset on by two: WH at 24 takes 24 and 25, so WH_SF is at
    // 26. The offsets are literals, so a point added or resized means moving those after it, and
    // length, by hand.
    all.push_back(ModelTable{103,
                             "inverter_three_phase",
                             50,
                             {},
                             {{"ID", 0, 1, "uint16"},
                              {"L", 1, 1, "uint16"},
                              {"A", 2, 1, "uint16"},
                              {"AphA", 3, 1, "uint16"},
                              {"AphB", 4, 1, "uint16"},
                              {"AphC", 5, 1, "uint16"},
                              {"A_SF", 6, 1, "sunssf"},
                              {"PPVphAB", 7, 1, "uint16"},
                              {"PPVphBC", 8, 1, "uint16"},
                              {"PPVphCA", 9, 1, "uint16"},
                              {"PhVphA", 10, 1, "uint16"},
                              {"PhVphB", 11, 1, "uint16"},
                              {"PhVphC", 12, 1, "uint16"},
                              {"V_SF", 13, 1, "sunssf"},
                              {"W", 14, 1, "int16"},
                              {"W_SF", 15, 1, "sunssf"},
                              {"Hz", 16, 1, "uint16"},
                              {"Hz_SF", 17, 1, "sunssf"},
                              {"VA", 18, 1, "int16"},
                              {"VA_SF", 19, 1, "sunssf"},
                              {"VAr", 20, 1, "int16"},
                              {"VAr_SF", 21, 1, "sunssf"},
                              {"PF", 22, 1, "int16"},
                              {"PF_SF", 23, 1, "sunssf"},
                              {"WH", 24, 2, "acc32"},
                              {"WH_SF", 26, 1, "sunssf"},
                              {"DCA", 27, 1, "uint16"},
                              {"DCA_SF", 28, 1, "sunssf"},
                              {"DCV", 29, 1, "uint16"},
                              {"DCV_SF", 30, 1, "sunssf"},
                              {"DCW", 31, 1, "int16"},
                              {"DCW_SF", 32, 1, "sunssf"},
                              {"TmpCab", 33, 1, "int16"},
                              {"TmpSnk", 34, 1, "int16"},
                              {"TmpTrns", 35, 1, "int16"},
                              {"TmpOt", 36, 1, "int16"},
                              {"Tmp_SF", 37, 1, "sunssf"},
                              {"St", 38, 1, "enum16"},
                              {"StVnd", 39, 1, "enum16"},
                              {"Evt1", 40, 2, "bitfield32"},
                              {"Evt2", 42, 2, "bitfield32"},
                              {"EvtVnd1", 44, 2, "bitfield32"},
                              {"EvtVnd2", 46, 2, "bitfield32"},
                              {"EvtVnd3", 48, 2, "bitfield32"},
                              {"EvtVnd4", 50, 2, "bitfield32"}},
                             std::nullopt});
    // Pad counts in L here too: offsets 0 to 27 are 28 registers, 26 + 2. No shorter length is
    // listed, so fixedLength(25) is false, unlike the 65 of model 1.
    all.push_back(ModelTable{120,
                             "nameplate",
                             26,
                             {},
                             {{"ID", 0, 1, "uint16"},
                              {"L", 1, 1, "uint16"},
                              {"DERTyp", 2, 1, "enum16"},
                              {"WRtg", 3, 1, "uint16"},
                              {"WRtg_SF", 4, 1, "sunssf"},
                              {"VARtg", 5, 1, "uint16"},
                              {"VARtg_SF", 6, 1, "sunssf"},
                              {"VArRtgQ1", 7, 1, "int16"},
                              {"VArRtgQ2", 8, 1, "int16"},
                              {"VArRtgQ3", 9, 1, "int16"},
                              {"VArRtgQ4", 10, 1, "int16"},
                              {"VArRtg_SF", 11, 1, "sunssf"},
                              {"ARtg", 12, 1, "uint16"},
                              {"ARtg_SF", 13, 1, "sunssf"},
                              {"PFRtgQ1", 14, 1, "int16"},
                              {"PFRtgQ2", 15, 1, "int16"},
                              {"PFRtgQ3", 16, 1, "int16"},
                              {"PFRtgQ4", 17, 1, "int16"},
                              {"PFRtg_SF", 18, 1, "sunssf"},
                              {"WHRtg", 19, 1, "uint16"},
                              {"WHRtg_SF", 20, 1, "sunssf"},
                              {"AhrRtg", 21, 1, "uint16"},
                              {"AhrRtg_SF", 22, 1, "sunssf"},
                              {"MaxChaRte", 23, 1, "uint16"},
                              {"MaxChaRte_SF", 24, 1, "sunssf"},
                              {"MaxDisChaRte", 25, 1, "uint16"},
                              {"MaxDisChaRte_SF", 26, 1, "sunssf"},
                              {"Pad", 27, 1, "pad"}},
                             std::nullopt});
    // The three sunssf points stand together at the end, 23 to 25, not in between as in model 103,
    // so a read that stops at the last setting misses them.
    all.push_back(ModelTable{123,
                             "controls",
                             24,
                             {},
                             {{"ID", 0, 1, "uint16"},
                              {"L", 1, 1, "uint16"},
                              {"Conn_WinTms", 2, 1, "uint16"},
                              {"Conn_RvrtTms", 3, 1, "uint16"},
                              {"Conn", 4, 1, "enum16"},
                              {"WMaxLimPct", 5, 1, "uint16"},
                              {"WMaxLimPct_WinTms", 6, 1, "uint16"},
                              {"WMaxLimPct_RvrtTms", 7, 1, "uint16"},
                              {"WMaxLimPct_RmpTms", 8, 1, "uint16"},
                              {"WMaxLim_Ena", 9, 1, "enum16"},
                              {"OutPFSet", 10, 1, "int16"},
                              {"OutPFSet_WinTms", 11, 1, "uint16"},
                              {"OutPFSet_RvrtTms", 12, 1, "uint16"},
                              {"OutPFSet_RmpTms", 13, 1, "uint16"},
                              {"OutPFSet_Ena", 14, 1, "enum16"},
                              {"VArWMaxPct", 15, 1, "int16"},
                              {"VArMaxPct", 16, 1, "int16"},
                              {"VArAvalPct", 17, 1, "int16"},
                              {"VArPct_WinTms", 18, 1, "uint16"},
                              {"VArPct_RvrtTms", 19, 1, "uint16"},
                              {"VArPct_RmpTms", 20, 1, "uint16"},
                              {"VArPct_Mod", 21, 1, "enum16"},
                              {"VArPct_Ena", 22, 1, "enum16"},
                              {"WMaxLimPct_SF", 23, 1, "sunssf"},
                              {"OutPFSet_SF", 24, 1, "sunssf"},
                              {"VArPct_SF", 25, 1, "sunssf"}},
                             std::nullopt});
    // The length 8 covers the fixed points alone, so the first module starts at offset 10 and each
    // further one 20 registers later. DCW of the second module is at 10 + 20 + 11 = 41, and a
    // block with two modules has L = 8 + 2 * 20 = 48. The sunssf points are held once, among the
    // fixed points; the group has none of its own.
    all.push_back(ModelTable{160,
                             "mppt",
                             8,
                             {},
                             {{"ID", 0, 1, "uint16"},
                              {"L", 1, 1, "uint16"},
                              {"DCA_SF", 2, 1, "sunssf"},
                              {"DCV_SF", 3, 1, "sunssf"},
                              {"DCW_SF", 4, 1, "sunssf"},
                              {"DCWH_SF", 5, 1, "sunssf"},
                              {"Evt", 6, 2, "bitfield32"},
                              {"N", 8, 1, "count"},
                              {"TmsPer", 9, 1, "uint16"}},
                             RepeatedGroup{"module",
                                           "N",
                                           20,
                                           {{"ID", 0, 1, "uint16"},
                                            {"IDStr", 1, 8, "string"},
                                            {"DCA", 9, 1, "uint16"},
                                            {"DCV", 10, 1, "uint16"},
                                            {"DCW", 11, 1, "uint16"},
                                            {"DCWH", 12, 2, "acc32"},
                                            {"Tms", 14, 2, "uint32"},
                                            {"Tmp", 16, 1, "int16"},
                                            {"DCSt", 17, 1, "enum16"},
                                            {"DCEvt", 18, 2, "bitfield32"}}}});
    // The order is that of the push_back calls above. Nothing sorts it, so a new model has to go
    // in at its place for models() to stay in ID order.
    return all;
}

struct TypeRow {
    const char* sunspec;
    const char* field;  // the datapoint list type
    // Kept in 32 bits for both widths. A 16-bit type has its value in the low half, the part
    // notImplemented() takes for a single register.
    uint32_t notImplemented;
};

// SunSpec types as the datapoint list reads them. Enumerations, bit fields and counts are
// unsigned integers of their width.
constexpr TypeRow kTypes[] = {
    {"uint16", "uint16", 0xFFFF},     {"int16", "int16", 0x8000},
    {"sunssf", "sunssf", 0x8000},     {"enum16", "uint16", 0xFFFF},
    {"bitfield16", "uint16", 0xFFFF}, {"count", "uint16", 0xFFFF},
    {"acc16", "uint16", 0},           {"uint32", "uint32", 0xFFFFFFFF},
    {"int32", "int32", 0x80000000},   {"acc32", "acc32", 0},
    {"enum32", "uint32", 0xFFFFFFFF}, {"bitfield32", "uint32", 0xFFFFFFFF},
    {"string", "packedString", 0},    {"pad", nullptr, 0x8000},
};

// Null for a type without a row; both callers check for it. The row is part of a constant array,
// so the pointer does not expire.
const TypeRow* typeRow(const std::string& sunspecType) {
    for (const TypeRow& row : kTypes) {
        // Compares characters, not pointers, as one side is a std::string. Case counts: "Uint16"
        // finds no row.
        if (sunspecType == row.sunspec) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// Searches the fixed points only. In model 160, "ID" gives the model's own at offset 0, never a
// module's, and "DCA" gives null because it exists only in the group.
const Point* ModelTable::find(const std::string& point) const {
    const auto found =
        std::find_if(points.begin(), points.end(), [&](const Point& p) { return point == p.name; });
    // The pointer leads into this table's own vector, so it must not be kept longer than the
    // table, for instance when find() is called on a temporary copy.
    return found == points.end() ? nullptr : &*found;
}

// A length that includes repetitions is refused: 48, model 160 with two modules, gives false. A
// caller has to account for the group's size itself.
bool ModelTable::fixedLength(uint16_t l) const {
    return l == length ||
           std::find(otherLengths.begin(), otherLengths.end(), l) != otherLengths.end();
}

const std::vector<ModelTable>& models() {
    // Built once, on first use; the language makes threads that arrive during the build wait for
    // it. As the vector is const it never reallocates, which is what keeps pointers from
    // findModel() and find() usable.
    static const std::vector<ModelTable> all = buildModels();
    return all;
}

const ModelTable* findModel(uint16_t id) {
    // The loop variable must stay a reference, since its address is returned; a copy would be gone
    // when the loop is left.
    for (const ModelTable& model : models()) {
        if (model.id == id) {
            return &model;
        }
    }
    return nullptr;
}

const char* fieldTypeOf(const std::string& sunspecType) {
    const TypeRow* row = typeRow(sunspecType);
    // Null has two causes that the caller cannot tell apart here: a type without a row, and "pad",
    // whose row holds null.
    return row == nullptr ? nullptr : row->field;
}

// Returns exactly `size` words, none for size 0. The type gives the value and the size decides how
// it is spread over the registers.
std::vector<uint16_t> notImplemented(const std::string& sunspecType, uint16_t size) {
    const TypeRow* row = typeRow(sunspecType);
    // An unknown type counts as zero, so it yields zeros like a string or an accumulator instead
    // of failing.
    const uint32_t value = row == nullptr ? 0 : row->notImplemented;
    if (size == 2) {
        // High word first, the register order of SunSpec: int32 gives {0x8000, 0x0000}, uint32
        // {0xFFFF, 0xFFFF}.
        return {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)};
    }
    // Longer points stay all zero whatever their type; in the tables above only strings exceed two
    // registers, such as Mn with 16.
    std::vector<uint16_t> words(size, 0);
    if (size == 1) {
        words[0] = static_cast<uint16_t>(value);
    }
    return words;
}

}  // namespace vantrel::catalogue::sunspec
