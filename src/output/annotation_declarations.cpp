#include "output/annotation_declarations.h"

#include <charconv>
#include <functional>
#include <string>

#include "output/declarations.h"

namespace kelvast {

namespace {

// The move marks by glyph number, as people write them.
constexpr const char* kMarks[] = {"", "!", "?", "!!", "??", "!?", "?!"};

// The shortest decimal that reads back as `v`, without an exponent.
std::string number(double v) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

std::string vector(Square s) { return "<" + std::to_string(s.file) + ", 0, " + std::to_string(s.rank) + ">"; }

std::string quoted(char colour) { return std::string("\"") + colour + "\""; }

class Writer {
public:
    Writer(std::FILE* out, std::string_view prefix) : out_(out), prefix_(prefix) {}

    void scalar(const char* name, const std::string& value) {
        ok_ &= std::fprintf(out_, "\n#declare %s%s=%s;", prefix_.c_str(), name, value.c_str()) >= 0;
    }

    // An array of `size` elements, element(i) for i from 0.
    void array(const char* name, long long size, const std::function<std::string(long long)>& element) {
        ok_ &= std::fprintf(out_, "\n#declare %s%s=array[%lli] {", prefix_.c_str(), name, size) >= 0;
        for (long long i = 0; i < size; ++i)
            ok_ &= std::fprintf(out_, "%s\n\t%s", i ? "," : "", element(i).c_str()) >= 0;
        ok_ &= std::fputs("\n}", out_) >= 0;
    }

    bool ok() const { return ok_; }

private:
    std::FILE* out_;
    std::string prefix_;
    bool ok_ = true;
};

struct ShapeOnPly {
    long long ply;
    Shape shape;
};

}  // namespace

bool writeAnnotationDeclarations(std::FILE* out, long long plies, const GameRecord& record, std::string_view prefix) {
    static const PlyNotes kNone;
    const auto notes = [&](long long p) -> const PlyNotes& {
        return static_cast<std::size_t>(p) < record.notes.size() ? record.notes[p] : kNone;
    };
    // A ply without an evaluation keeps the one before it.
    std::vector<Evaluation> evaluations(plies + 1);
    bool hasEvaluation = false;
    for (long long p = 0; p <= plies; ++p) {
        const std::optional<Evaluation>& e = notes(p).comments.evaluation;
        evaluations[p] = e ? *e : p > 0 ? evaluations[p - 1] : Evaluation{};
        hasEvaluation |= e.has_value();
    }
    std::vector<ShapeOnPly> arrows, circles;
    for (long long p = 0; p <= plies; ++p)
        for (const Shape& s : notes(p).comments.shapes) (s.from == s.to ? circles : arrows).push_back({p, s});

    Writer w(out, prefix);
    w.array("Comment", plies + 1, [&](long long p) { return povString(notes(p).comments.text); });
    w.array("Glyph", plies + 1, [&](long long p) { return povString(p > 0 ? kMarks[notes(p).glyph] : ""); });
    w.array("Clock", plies + 1, [&](long long p) {
        const std::optional<double>& clock = notes(p).comments.clock;
        return p > 0 && clock ? number(*clock) : "-1";
    });
    w.array("Eval", plies + 1, [&](long long p) { return number(evaluations[p].pawns); });
    w.array("Mate", plies + 1, [&](long long p) { return std::to_string(evaluations[p].mate); });
    w.scalar("HasEval", hasEvaluation ? "1" : "0");
    // POV-Ray has no empty arrays: an empty list holds one unused element.
    const auto list = [&](const char* count, const char* ply, const char* at, const char* to, const char* colour,
                          const std::vector<ShapeOnPly>& shapes) {
        const long long n = static_cast<long long>(shapes.size());
        const long long size = n > 0 ? n : 1;
        w.scalar(count, std::to_string(n));
        w.array(ply, size, [&](long long i) { return n ? std::to_string(shapes[i].ply) : "-1"; });
        w.array(at, size, [&](long long i) { return n ? vector(shapes[i].shape.from) : "<-1, 0, -1>"; });
        if (to) w.array(to, size, [&](long long i) { return n ? vector(shapes[i].shape.to) : "<-1, 0, -1>"; });
        w.array(colour, size, [&](long long i) { return n ? quoted(shapes[i].shape.colour) : "\"\""; });
    };
    list("Arrows", "ArrowPly", "ArrowFrom", "ArrowTo", "ArrowColor", arrows);
    list("Circles", "CirclePly", "CircleAt", nullptr, "CircleColor", circles);
    return w.ok();
}

}  // namespace kelvast
