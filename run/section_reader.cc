/*
 * Reads a section file in 64 KiB chunks and builds fixed-length records from them. It tracks the
 * chunk buffer, the position within it and the file offset of the next chunk. Open must come
 * before Next and resets every counter. Fill moves the offset forward and keeps the first read
 * error, after which it reads nothing more.
 */
#include "run/section_reader.h"

#include <algorithm>

#include "platform/files.h"

namespace ctb {
namespace {
constexpr size_t kChunk = 64 * 1024;
}

int SectionReader::Open(std::string_view win_path, int record_length) {
    record_length_ = static_cast<size_t>(std::max(record_length, 0));
    buf_.clear();
    pos_ = 0;
    offset_ = 0;
    error_ = 0;
    count_ = 0;
    file_.reset();
    return platform::OpenFileForRead(win_path, &file_);
}

bool SectionReader::Fill() {
    if (!file_ || error_ != 0) return false;
    const int rc = file_->Read(offset_, kChunk, &buf_);
    pos_ = 0;
    if (rc != 0) {
        error_ = rc;
        buf_.clear();
        return false;
    }
    offset_ += static_cast<int64_t>(buf_.size());
    return !buf_.empty();
}

void SectionReader::Keep(std::string* line, std::string_view bytes) const {
    // Bytes past the record length are dropped at once, so an overlong line costs no memory.
    if (line->size() >= record_length_) return;
    line->append(bytes.substr(0, record_length_ - line->size()));
}

bool SectionReader::Next(std::string* record) {
    std::string line;
    bool any = false;
    for (;;) {
        if (pos_ >= buf_.size() && !Fill()) {
            // At the end of the file, a last line without CR LF is still returned as a record;
            // after a read error it is discarded instead.
            if (!any || error_ != 0) return false;
            break;
        }
        any = true;
        const size_t cr = buf_.find('\r', pos_);
        const size_t end = cr == std::string::npos ? buf_.size() : cr;
        Keep(&line, std::string_view(buf_).substr(pos_, end - pos_));
        pos_ = end;
        if (cr == std::string::npos) continue;
        ++pos_;  // past the CR
        // A CR at the end of a chunk needs the next chunk to tell whether an LF follows; at the
        // end of the file the CR stays part of the line.
        if (pos_ >= buf_.size() && !Fill()) {
            if (error_ != 0) return false;
            Keep(&line, "\r");
            break;
        }
        if (buf_[pos_] == '\n') {
            ++pos_;
            break;
        }
        Keep(&line, "\r");
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    line.resize(record_length_, ' ');
    *record = std::move(line);
    ++count_;
    return true;
}

}  // namespace ctb
