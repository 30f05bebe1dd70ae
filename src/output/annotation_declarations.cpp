/*
 * Turns the notes on a game's plies into POV-Ray declarations: arrays indexed by ply, and parallel
 * arrays that describe the arrows and circles. Evaluations are filled in for every ply before
 * anything is written, while the other values are looked up as their array goes out. Since an
 * array's size precedes its elements, shapes are counted in one pass and written in later ones. A
 * failed write is remembered by the writer and reported once, at the end.
 */
#include "output/annotation_declarations.h"

#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "output/declarations.h"

namespace kelvast {

namespace {

// The move marks by glyph number, as people write them.
constexpr const char* kMarks[] = {"", "!", "?", "!!", "??", "!?", "?!"};

// The shortest decimal that reads back as `v`, without an exponent.
std::string number(double v) {
    // A double in fixed notation needs fewer than 350 characters, even the smallest with its long
    // run of zeros, so the conversion cannot run out of room. It writes no terminating zero, hence
    // the length taken from result.ptr.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// The file goes to x and the rank to z, with y at 0: file 4, rank 1 gives <4, 0, 1>.
std::string vector(Square s) { return "<" + std::to_string(s.file) + ", 0, " + std::to_string(s.rank) + ">"; }

std::string quoted(char colour) { return std::string("\"") + colour + "\""; }

// Borrows the stream, which stays the caller's to close, and keeps its own copy of the prefix.
// Once a write has failed, ok_ stays false, though later writes are still tried.
class Writer {
public:
    Writer(std::FILE* out, std::string_view prefix) : out_(out), prefix_(prefix) {}

    // The value is written as it stands, so a string must come already quoted and escaped.
    void scalar(const char* name, const std::string& value) {
        ok_ &= std::fprintf(out_, "\n#declare %s%s=%s;", prefix_.c_str(), name, value.c_str()) >= 0;
    }

    using Emit = std::function<void(const std::string&)>;

    // An array of the `size` elements that `each` hands, in order, to the
    // function it is given.
    void array(const char* name, long long size, const std::function<void(const Emit&)>& each) {
        ok_ &= std::fprintf(out_, "\n#declare %s%s=array[%lli] {", prefix_.c_str(), name, size) >= 0;
        // The comma goes before every element but the first, so none trails the last one. The
        // lambda holds the separator by reference, which carries the change from one element to
        // the next.
        const char* separator = "";
        each([&](const std::string& element) {
            ok_ &= std::fprintf(out_, "%s\n\t%s", separator, element.c_str()) >= 0;
            separator = ",";
        });
        ok_ &= std::fputs("\n}", out_) >= 0;
    }

    // An array of `size` elements, element(i) for i from 0.
    void array(const char* name, long long size, const std::function<std::string(long long)>& element) {
        // This lambda takes an Emit, not a number, so the call picks the other overload and does
        // not recurse.
        array(name, size, [&](const Emit& emit) {
            for (long long i = 0; i < size; ++i) emit(element(i));
        });
    }

    bool ok() const { return ok_; }

private:
    std::FILE* out_;
    std::string prefix_;
    bool ok_ = true;
};

}  // namespace

bool writeAnnotationDeclarations(std::FILE* out, long long plies, const GameRecord& record, std::string_view prefix) {
    static const PlyNotes kNone;
    const auto notes = [&](long long p) -> const PlyNotes& {
        // A record may hold fewer notes than the game has plies; the rest read as empty notes.
        return static_cast<std::size_t>(p) < record.notes.size() ? record.notes[p] : kNone;
    };
    // A ply without an evaluation keeps the one before it.
    std::vector<Evaluation> evaluations(plies + 1);
    bool hasEvaluation = false;
    for (long long p = 0; p <= plies; ++p) {
        const std::optional<Evaluation>& e = notes(p).comments.evaluation;
        // Each element may copy the one before it, so the loop must run upwards. Evaluations of
        // none, 0.3, none, -1.2 become the default, 0.3, 0.3, -1.2.
        evaluations[p] = e ? *e : p > 0 ? evaluations[p - 1] : Evaluation{};
        hasEvaluation |= e.has_value();
    }
    // Calls visit(ply, shape) for each circle (or each arrow) in file order.
    const auto eachShape = [&](bool circles, const std::function<void(long long, const Shape&)>& visit) {
        // A circle is a shape that starts and ends on the same square. The order is the same on
        // every call, which keeps element i of the parallel arrays on the same shape.
        for (long long p = 0; p <= plies; ++p)
            for (const Shape& s : notes(p).comments.shapes)
                if ((s.from == s.to) == circles) visit(p, s);
    };

    Writer w(out, prefix);
    w.array("Comment", plies + 1, [&](long long p) { return povString(notes(p).comments.text); });
    // The glyph indexes kMarks, so it must lie between 0 and 6; 5 gives "!?".
    w.array("Glyph", plies + 1, [&](long long p) { return povString(p > 0 ? kMarks[notes(p).glyph] : ""); });
    w.array("Clock", plies + 1, [&](long long p) {
        const std::optional<double>& clock = notes(p).comments.clock;
        // -1 stands for no clock, because 0 is a time a clock can show.
        return p > 0 && clock ? number(*clock) : "-1";
    });
    w.array("Eval", plies + 1, [&](long long p) { return number(evaluations[p].pawns); });
    w.array("Mate", plies + 1, [&](long long p) { return std::to_string(evaluations[p].mate); });
    // Tells a game without evaluations from one whose evaluations equal the defaults.
    w.scalar("HasEval", hasEvaluation ? "1" : "0");
    // POV-Ray has no empty arrays: an empty list holds one unused element.
    const auto list = [&](bool circles, const char* count, const char* ply, const char* at, const char* to,
                          const char* colour) {
        long long n = 0;
        eachShape(circles, [&](long long, const Shape&) { ++n; });
        w.scalar(count, std::to_string(n));
        const auto field = [&](const char* name, const std::string& unused,
                               const std::function<std::string(long long, const Shape&)>& value) {
            w.array(name, n > 0 ? n : 1, [&](const Writer::Emit& emit) {
                // With no shapes the array has size 1 and holds only this placeholder, so a scene
                // must go by the count, which is then 0.
                if (n == 0) emit(unused);
                eachShape(circles, [&](long long p, const Shape& s) { emit(value(p, s)); });
            });
        };
        field(ply, "-1", [](long long p, const Shape&) { return std::to_string(p); });
        field(at, "<-1, 0, -1>", [](long long, const Shape& s) { return vector(s.from); });
        if (to) field(to, "<-1, 0, -1>", [](long long, const Shape& s) { return vector(s.to); });
        field(colour, "\"\"", [](long long, const Shape& s) { return quoted(s.colour); });
    };
    list(false, "Arrows", "ArrowPly", "ArrowFrom", "ArrowTo", "ArrowColor");
    list(true, "Circles", "CirclePly", "CircleAt", nullptr, "CircleColor");
    return w.ok();
}

}  // namespace kelvast
