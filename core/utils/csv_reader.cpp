/*
 * Parses CSV text into rows of fields: the text goes through translate_newlines and is fed line by
 * line to a state-machine Reader, which builds fields and rows. A field longer than the limit in
 * code points throws CsvError. Each saved field, and each blank line, spends one from a budget
 * held by reference, so the caller's count goes down as it is read and length_error is thrown once
 * it is used up. A quoted field may run across lines, keeping the newline in its text.
 */
#include "utils/csv_reader.h"

#include <cstdint>

#include "utils/file_utils.h"

namespace orvant::utils {

namespace {

enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatNewline };

class Reader {
public:
    // budget_ refers to the caller's count and is decremented in place.
    Reader(size_t limit, size_t& budget) : limit_(limit), budget_(budget) {}

    // One line (ending with its "\n", or the last line without one).
    void line(std::string_view s, std::vector<CsvRow>& rows) {
        for (size_t i = 0; i < s.size(); ++i) step(s[i]);
        end_of_line();
        if (state_ == State::StartRecord) {
            // A blank line saves no field, so it is spent for here, as a row with no fields.
            if (row_.empty()) spend();
            rows.push_back(std::move(row_));
            row_.clear();
        }
    }

    // End of input: a record left open is kept when it holds text or an open quoted field.
    void finish(std::vector<CsvRow>& rows) {
        // After line(), only a quoted field still open leaves the state short of StartRecord, so
        // this keeps the unterminated record with the text read so far.
        if (state_ != State::StartRecord && (!field_.empty() || state_ == State::InQuotedField)) {
            save();
            rows.push_back(std::move(row_));
        }
    }

private:
    void add(char c) {
        // Count code points: continuation bytes do not start one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // Checked before counting, so a field of exactly limit_ points passes and a limit of 0
            // refuses any character.
            if (field_points_ >= limit_)
                throw CsvError("field larger than field limit (" + std::to_string(limit_) + ")");
            ++field_points_;
        }
        field_ += c;
    }
    void spend() {
        // A budget of 0 refuses the next field; SIZE_MAX is the unlimited case read_csv passes.
        if (budget_ == 0) throw std::length_error("the CSV text holds more fields than the limit");
        --budget_;
    }
    void save() {
        spend();
        row_.push_back(std::move(field_));
        field_.clear();
        field_points_ = 0;
    }

    void step(char c) {
        switch (state_) {
            case State::StartRecord:
                // "\n" at the start of a record saves no field, giving the empty row of a blank
                // line.
                if (c == '\n') {
                    state_ = State::EatNewline;
                    return;
                }
                state_ = State::StartField;
                [[fallthrough]];
            case State::StartField:
                // A newline right after a comma saves an empty last field: "a,\n" gives ["a", ""].
                if (c == '\n') {
                    save();
                    state_ = State::EatNewline;
                } else if (c == '"') {
                    // A quote opens a quoted field only at its start; inside an unquoted field it
                    // is kept as text.
                    state_ = State::InQuotedField;
                } else if (c == ',') {
                    save();
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::InField:
                if (c == '\n') {
                    save();
                    state_ = State::EatNewline;
                } else if (c == ',') {
                    save();
                    state_ = State::StartField;
                } else {
                    add(c);
                }
                return;
            case State::InQuotedField:
                if (c == '"') state_ = State::QuoteInQuotedField;
                else add(c);
                return;
            case State::QuoteInQuotedField:
                // A doubled quote is one literal quote; any other character after the closing
                // quote is kept and the field goes on unquoted: "ab"c reads as abc.
                if (c == '"') {
                    add(c);
                    state_ = State::InQuotedField;
                } else if (c == ',') {
                    save();
                    state_ = State::StartField;
                } else if (c == '\n') {
                    save();
                    state_ = State::EatNewline;
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::EatNewline:
                // Lines are cut just after their "\n", so nothing follows it in the same line.
                return;  // only "\n" can follow within a line here
        }
    }

    // Closes the last line when it has no "\n": a field still open is saved and the record ends.
    void end_of_line() {
        switch (state_) {
            case State::StartRecord:
            case State::EatNewline:
                state_ = State::StartRecord;
                return;
            case State::StartField:
            case State::InField:
            case State::QuoteInQuotedField:
                save();
                state_ = State::StartRecord;
                return;
            case State::InQuotedField:
                return;  // the field goes on on the next line
        }
    }

    size_t limit_;
    size_t& budget_;
    State state_ = State::StartRecord;
    std::string field_;
    size_t field_points_ = 0;
    CsvRow row_;
};

}  // namespace

std::vector<CsvRow> read_csv(std::string_view text, size_t field_limit) {
    // SIZE_MAX fields, a budget no text reaches.
    size_t unlimited = SIZE_MAX;
    return read_csv(text, field_limit, unlimited);
}

std::vector<CsvRow> read_csv(std::string_view text, size_t field_limit, size_t& max_fields) {
    std::string translated = translate_newlines(std::string(text));
    std::vector<CsvRow> rows;
    Reader reader(field_limit, max_fields);
    std::string_view rest = translated;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        // Each line keeps its "\n"; the last may have none.
        size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
        reader.line(rest.substr(0, len), rows);
        rest.remove_prefix(len);
    }
    reader.finish(rows);
    return rows;
}

}  // namespace orvant::utils
