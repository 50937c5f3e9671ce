/*
 * Checks how a reference position is mapped to a base inside an aligned read, and the letter and
 * quality read there. ParsedRead lets htslib parse a one-line SAM record, so the functions under
 * test work on a real bam1_t. SNP positions are 1-based, the resulting offsets 0-based.
 */
#include <gtest/gtest.h>
#include <htslib/sam.h>

#include "count/read_base.h"

namespace {
// One alignment parsed by htslib from a SAM line on contig c (1-based POS in the text).
struct ParsedRead {
    sam_hdr_t* header = nullptr;
    bam1_t* read = nullptr;
    ParsedRead(const std::string& cigar, int64_t pos1, const std::string& seq, const std::string& qual) {
        const std::string headerText = "@SQ\tSN:c\tLN:100000\n";
        header = sam_hdr_parse(headerText.size(), headerText.c_str());
        read = bam_init1();
        std::string line = "r\t0\tc\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual;
        // Borrows the buffer of line instead of owning one, so it is not freed here; the capacity
        // counts the terminating null as well.
        kstring_t ks = {line.size(), line.size() + 1, &line[0]};
        if (sam_parse1(&ks, header, read) < 0) ADD_FAILURE() << "bad SAM line " << line;
    }
    // Owns both pointers, so an object must not be copied: each copy would destroy them again.
    ~ParsedRead() {
        bam_destroy1(read);
        sam_hdr_destroy(header);
    }
};
}  // namespace

// Inserted and soft-clipped bases advance the offset but not the position: in 5M2I5M position 106
// is five matched plus two inserted bases in, offset 7. Deletions and skips do the reverse: in
// 4M100N4M position 205 has offset 4. Hard clips advance neither.
TEST(ReadBase, OffsetsThroughCigarOperations) {
    // Reads start at 0-based position 100 (SAM POS 101).
    struct Case { const char* cigar; int64_t snpPos; int64_t offset; } cases[] = {
        {"10M", 101, 0},   {"10M", 110, 9},   {"10M", 111, kNoBase}, {"10M", 100, kNoBase},
        {"5M2I5M", 105, 4}, {"5M2I5M", 106, 7},
        {"5M3D5M", 106, kNoBase}, {"5M3D5M", 107, kNoBase}, {"5M3D5M", 108, kNoBase}, {"5M3D5M", 109, 5},
        {"3S5M", 101, 3},  {"2H3S5M", 105, 7}, {"4M100N4M", 150, kNoBase}, {"4M100N4M", 205, 4},
        {"3=1X4=", 104, 3}, {"8=", 103, 2}, {"8X", 109, kNoBase}, {"8S", 101, kNoBase},
    };
    for (const auto& c : cases) {
        const std::string cigar = c.cigar;
        int64_t queryLength = 0;
        // Sequence length from the CIGAR's query-consuming operations.
        int64_t number = 0;
        // Adds up the operations that consume read bases, so 2H3S5M gives 8; htslib rejects a
        // record whose sequence length disagrees with its CIGAR.
        for (char ch : cigar) {
            if (isdigit(static_cast<unsigned char>(ch))) { number = number * 10 + (ch - '0'); continue; }
            if (ch == 'M' || ch == 'I' || ch == 'S' || ch == '=' || ch == 'X') queryLength += number;
            number = 0;
        }
        ParsedRead r(cigar, 101, std::string(queryLength, 'A'), std::string(queryLength, 'I'));
        EXPECT_EQ(get_base_offset(c.snpPos, r.read), c.offset) << c.cigar << " at " << c.snpPos;
    }
}

TEST(ReadBase, LetterAndQualityOrDotAndZero) {
    // Qualities are Phred + 33. Position 109 lies behind the deletion at offset 5, whose quality
    // character A gives 65 - 33 = 32.
    ParsedRead r("5M3D5M", 101, "ACGTNacgtn", "!+5?IABCDE");
    struct Case { int64_t pos; char base; int quality; } cases[] = {
        {101, 'A', 0}, {102, 'C', 10}, {104, 'T', 30}, {105, 'N', 40},
        {107, '.', 0},  // inside the deletion
        {109, 'A', 32}, {112, 'T', 35},  // lower-case bases are stored upper-case
        {200, '.', 0},
    };
    for (const auto& c : cases) {
        ReadBase b = readBaseAt(r.read, c.pos);
        EXPECT_EQ(b.base, c.base) << c.pos;
        EXPECT_EQ(b.quality, c.quality) << c.pos;
    }
    // A star stands for an absent sequence: the CIGAR covers position 101, but there is no base to
    // return.
    ParsedRead noSeq("5M", 101, "*", "*");
    ReadBase b = readBaseAt(noSeq.read, 101);
    EXPECT_EQ(b.base, '.');
    EXPECT_EQ(b.quality, 0);
}
