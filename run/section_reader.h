// Reading a section file record by record without loading it: a line ends at CR LF (a CR or
// LF alone is part of the line), NUL bytes become blanks, and the line is padded with blanks
// or cut to the record length. Bytes of a line beyond the record length are skipped, not
// kept, so memory stays the same whatever the file's size or its line ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace ctb {

class SectionReader {
  public:
    // Opens the file (Windows-form path); 0 or the errno of the failure.
    int Open(std::string_view win_path, int record_length);
    // The next record into *record; false at the end of the file or on a read error (then
    // error() is not 0).
    bool Next(std::string* record);
    int error() const { return error_; }
    // Records read so far.
    int64_t count() const { return count_; }
    int64_t size() const { return file_ ? file_->Size() : 0; }

  private:
    bool Fill();
    void Keep(std::string* line, std::string_view bytes) const;

    std::unique_ptr<platform::ReadableFile> file_;
    size_t record_length_ = 0;
    std::string buf_;
    size_t pos_ = 0;
    int64_t offset_ = 0;
    int error_ = 0;
    int64_t count_ = 0;
};

}  // namespace ctb
