// The passes of the scan by masks come in two forms, with AVX2 and without
// (as processors lacking it, and other architectures, run them): both must
// give the same on any text. Random texts of the pieces that move game
// boundaries are passed by both from every state they may begin in. And the
// scan that passes bytes by masks must find the games that the byte-wise walk
// finds, also where a line's end falls on the edge of a block of 64 bytes.
#include "scan/game_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvast {
namespace {

using namespace scan_detail;

std::vector<std::string> randomTexts() {
    const std::string pieces[] = {"[Event \"x\"]\n",
                                  "[White \"a]b\"]\n",
                                  "[A \"v\"]\r\n",
                                  "[B \"\\\"\"]\n",
                                  "\n",
                                  "\r\n",
                                  "1. e4 e5 ",
                                  "{c}",
                                  "{",
                                  "}",
                                  "; rest\n",
                                  "%x\n",
                                  " [C \"y\"]\n",
                                  "\xEF\xBB\xBF",
                                  "2. Nf3 (2. d4) ",
                                  "$1 ",
                                  "0-0 ",
                                  "-- ",
                                  "1-0\n",
                                  "[",
                                  "]",
                                  "\"",
                                  "\t",
                                  "Qxd8+ ",
                                  "e8=Q ",
                                  std::string(70, 'a')};
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> count(1, 60);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (std::size_t k = count(random); k; --k) text += pieces[piece(random)];
        texts.push_back(text);
    }
    return texts;
}

TEST(ScanPasses, PortableFormsEqualTheVectorForms) {
    const ScanState starts[] = {ScanState::HeaderLineStart, ScanState::LineStart, ScanState::Movetext,
                                ScanState::Comment};
    for (const std::string& text : randomTexts()) {
        std::vector<unsigned char> data(text.begin(), text.end());
        data.resize(text.size() + kScanLookahead);
        const unsigned char* d = data.data();
        const std::size_t n = text.size();
        for (std::size_t from : {std::size_t{0}, n / 3}) {
            for (const ScanState start : starts) {
                for (const std::uint64_t allowed : {0, 1, 3, 1000}) {
                    ScanState a = start, b = start;
                    GamesPassed ga{allowed}, gb{allowed};
                    const std::size_t pa = passGames(d, from, n, a, ga);
                    const std::size_t pb = passGamesPortable(d, from, n, b, gb);
                    ASSERT_EQ(pa, pb) << text;
                    ASSERT_EQ(a, b) << text;
                    ASSERT_EQ(ga.count, gb.count) << text;
                    if (ga.count) {
                        ASSERT_EQ(ga.lastBegin, gb.lastBegin) << text;
                    }
                }
                if (start == ScanState::HeaderLineStart) continue;
                ScanState a = start, b = start;
                std::uint64_t ha = 0, hb = 0;
                ASSERT_EQ(countMovetext(d, from, n, a, ha), countMovetextPortable(d, from, n, b, hb)) << text;
                ASSERT_EQ(a, b) << text;
                ASSERT_EQ(ha, hb) << text;
            }
        }
        for (std::size_t at = 0; at < n; ++at) {
            if (text[at] != '[') continue;
            PlainPair a{}, b{};
            const bool found = plainPair(d, at, n, a);
            ASSERT_EQ(found, plainPairPortable(d, at, n, b)) << text.substr(at);
            if (!found) continue;
            ASSERT_EQ(a.length, b.length) << text.substr(at);
            ASSERT_EQ(a.nameEnd, b.nameEnd) << text.substr(at);
            ASSERT_EQ(a.valueBegin, b.valueBegin) << text.substr(at);
            ASSERT_EQ(a.valueEnd, b.valueEnd) << text.substr(at);
        }
    }
}

// Counts the games begun; with `walk` it asks for the tags, which keeps the
// scan from the passes by masks, so that every byte is walked.
struct GameCounter {
    static constexpr bool kTokens = false;
    bool walk = false;
    std::uint64_t games = 0;
    std::uint64_t lastBegin = 0;
    bool wantsTags() const { return walk; }
    void gameBegins(std::uint64_t offset) {
        ++games;
        lastBegin = offset;
    }
    std::uint64_t gamesToPass() const { return UINT64_MAX; }
    void gamesPassed(std::uint64_t count, std::uint64_t last) {
        games += count;
        lastBegin = last;
    }
    void tagText(const unsigned char*, std::size_t) {}
    void tagLineEnds() {}
    void tagPair(const unsigned char*, const PlainPair&) {}
    bool movetextBegins(std::uint64_t, bool) { return false; }
    void halfMove() {}
    void openVariation() {}
    void closeVariation() {}
};

TEST(ScanPasses, FindTheGamesOfTheWalkWhereLinesEndAtABlockEdge) {
    // A tag line's ']' and its line end placed at each byte around the end of
    // the first block; what follows the ']' decides whether the line holds
    // movetext.
    const std::string afterClose[] = {"\n", "\r\n", "\r", " 1. e4\n", "]\n", "\r\r\n"};
    const std::string lineStarts[] = {"[", "\n", "\r\n", "1. d4 ", " [", "{c} "};
    for (std::size_t close = 56; close < 72; ++close) {
        for (const std::string& after : afterClose) {
            for (const std::string& next : lineStarts) {
                std::string text = "[Event \"" + std::string(close - 9, 'e') + "\"]" + after;
                text += next + "Site \"s\"]\n\n1. e4 e5 1-0\n\n[Event \"2\"]\n\n1. d4 *\n";
                std::vector<unsigned char> data(text.begin(), text.end());
                data.resize(text.size() + kScanLookahead);
                GameCounter passed, walked;
                walked.walk = true;
                ScanState a = ScanState::HeaderLineStart, b = a;
                bool stopped = false;
                scanBytes(data.data(), 0, text.size(), 0, a, passed, stopped);
                scanBytes(data.data(), 0, text.size(), 0, b, walked, stopped);
                EXPECT_EQ(passed.games, walked.games) << text;
                EXPECT_EQ(passed.lastBegin, walked.lastBegin) << text;
                EXPECT_EQ(a, b) << text;
            }
        }
    }
}

}  // namespace
}  // namespace kelvast
