#pragma once

#include "catalogue/FieldRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::catalogue {

// Registers "start" up to, not including, "end".
struct BlockBounds {
    int start = 0;
    int end = 0;
    long long count() const { return static_cast<long long>(end) - start; }
};

// "registerType" of a block: which read function serves it.
enum class RegisterKind { Holding, Input, Unknown };

// How the walk of a block's fields ends: after the last entry, or at an entry whose type is not
// accepted or that lies beyond the block (a console line), or at a key that does not convert
// (a CatalogueError). Decoding stops there with that outcome.
struct WalkEnd {
    enum class Kind { Complete, ConsoleLine, Error };
    Kind kind = Kind::Complete;
    std::string text;
};

// One register block of a datapoint list, compiled.
struct BlockRecord {
    std::string where;  // "datapoint list \"meter\" block 2", as messages name it
    SourceMark mark;
    Keyed<BlockBounds> bounds;
    // "model": the SunSpec model whose ID register `bounds` count from; absent for a block of
    // absolute addresses.
    Keyed<std::optional<uint16_t>> model;
    RegisterKind kind = RegisterKind::Holding;
    std::string kindText;  // "registerType" as written ("holding" when absent)
    // The console line of a block that no read can serve (its bounds, then its register type);
    // empty when it can be read.
    std::string notRead;
    std::string fieldsError;          // why "fields" is no sequence; empty when it is one
    std::vector<FieldRecord> fields;  // every entry, in order
    std::size_t walked = 0;           // fields[0, walked) are placed by the walk
    WalkEnd end;
    // The first entry with each "write" mark; setExportLimit writes a block with a limit entry.
    std::optional<std::size_t> limit;
    std::optional<std::size_t> enable;
    std::optional<std::size_t> revert;
    // The limit entry's "scaleFactor" as the export limit writer looks it up.
    ScaleRef limitScale;
};

}  // namespace vantrel::catalogue
