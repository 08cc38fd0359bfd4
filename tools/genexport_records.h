// The records of the export generator: a record built field by field through the meaning
// table of its section, and the writer of each section (the records of one company).
// Internal to ctb2bil-genexport.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/export_model.h"
#include "tools/genexport.h"
#include "tools/genexport_firm.h"

namespace ctb::tools::gen {

// One section record being built: fields are addressed by their meaning-table name, so the
// generator never states an offset of its own.
class Record {
  public:
    explicit Record(const SectionLayout& layout)
        : section_(*layout.section), bytes_(static_cast<size_t>(layout.record_length), ' ') {}

    void Key(const std::string& key) {
        Text("CODFISC", key.substr(0, 16));
        Text("CODSOGG", key.substr(16, 1));
    }
    // Left-aligned text, cut to the field.
    void Text(const char* name, std::string_view value, int index = 0) {
        const FieldMeaning& f = Find(name, index);
        const size_t at = static_cast<size_t>(Offset(f, index));
        const size_t n = std::min(value.size(), static_cast<size_t>(f.width));
        bytes_.replace(at, n, value.substr(0, n));
    }
    // A whole number, right-aligned.
    void Number(const char* name, long long value, int index = 0) {
        Right(name, std::to_string(value), index);
    }
    // A number with two decimals given in hundredths, right-aligned.
    void Hundredths(const char* name, long long value, int index = 0) {
        const long long a = value < 0 ? -value : value;
        const std::string cents = std::to_string(a % 100);
        Right(name,
              (value < 0 ? "-" : "") + std::to_string(a / 100) + "." +
                  (cents.size() == 1 ? "0" : "") + cents,
              index);
    }
    void Flag(const char* name, bool set) { Text(name, set ? "X" : " "); }
    int OffsetOf(const char* name, int index = 0) const { return Offset(Find(name, index), index); }
    std::string& bytes() { return bytes_; }

  private:
    const FieldMeaning& Find(const char* name, int index) const {
        for (const FieldMeaning& f : section_.fields)
            if (std::strcmp(f.name, name) == 0 && index >= 0 && index < f.count) return f;
        throw std::logic_error(std::string(section_.code) + " has no field " + name + " " +
                               std::to_string(index));
    }
    static int Offset(const FieldMeaning& f, int index) {
        return f.offset + index * (f.step != 0 ? f.step : f.width);
    }
    void Right(const char* name, const std::string& text, int index) {
        const FieldMeaning& f = Find(name, index);
        if (text.size() > static_cast<size_t>(f.width))
            throw std::runtime_error(std::string(section_.code) + ": " + text + " does not fit " +
                                     name);
        bytes_.replace(static_cast<size_t>(Offset(f, index) + f.width) - text.size(), text.size(),
                       text);
    }

    const Section& section_;
    std::string bytes_;
};

using Records = std::vector<std::string>;

struct Ctx {
    const GenerateOptions& options;
    const SectionLayout& layout;
    Rng rng;
    Record New() const { return Record(layout); }
};

// Writes the records of one company for one section into *out.
using Writer = void (*)(const Company&, Ctx&, Records*);
Writer WriterOf(const char* code);

// Whether the accounting program exports the section for the company: the notes only for the
// types that have them (the other-information section for every type), the management report
// only with the ordinary balance sheet.
bool Exported(const Section& s, const Company& c);

}  // namespace ctb::tools::gen
