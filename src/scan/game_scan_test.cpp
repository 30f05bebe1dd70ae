// The passes of the scan by masks come in two forms, with AVX2 and without
// (as processors lacking it, and other architectures, run them): both must
// give the same on any text. Random texts of the pieces that move game
// boundaries are passed by both from every state they may begin in.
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

}  // namespace
}  // namespace kelvast
