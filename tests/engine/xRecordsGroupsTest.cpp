// File times, groups and the automatic marking.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "xAssert.h"
#include "xGroups.h"
#include "xRecords.h"

namespace {

// Reads the fields as local time; tm_isdst = -1 lets mktime decide daylight saving, so the packed
// values follow the machine's time zone consistently.
std::int64_t LocalSeconds(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Noon local time on the given day of March 2024, packed.
std::uint32_t Day(int day) { return PackFileTime(LocalSeconds(2024, 3, day)); }

// A picture record of size 1000 with default variants, whose quality is set by width and height
// alone.
std::unique_ptr<TPicData> Picture(const std::string& name, int width, int height, std::uint32_t time = Day(1)) {
  auto record = std::make_unique<TPicData>(name, time, 1000, TPicVariants());
  record->Width = width;
  record->Height = height;
  return record;
}

}  // namespace

// The packed layout read back field by field: year minus 1980 in the top 7 bits (2021 gives 41),
// month in 4 bits from bit 21, day in 5 bits from bit 16, hour in 5 bits from bit 11, minute in 6
// bits from bit 5, and seconds halved in the low 5 bits (37 gives 18, which reads back as 36).
TEST(FileTimes, PackedFormAndItsReading) {
  const std::uint32_t packed = PackFileTime(LocalSeconds(2021, 7, 14, 18, 5, 37));
  EXPECT_EQ(packed >> 25, 41U);
  EXPECT_EQ(packed >> 21 & 15, 7U);
  EXPECT_EQ(packed >> 16 & 31, 14U);
  EXPECT_EQ(packed >> 11 & 31, 18U);
  EXPECT_EQ(packed >> 5 & 63, 5U);
  EXPECT_EQ(packed & 31, 18U) << "seconds are kept halved";
  EXPECT_EQ(PackedToIsoText(packed), "2021-07-14T18:05:36");
  // 1899-12-30 is day 0; 2021-07-14 is day 44391.
  EXPECT_DOUBLE_EQ(PackedToDateTime(packed), 44391 + (18 * 3600 + 5 * 60 + 36) / 86400.0);
  // Times before 1980 pack as 1980-01-01 at midnight.
  EXPECT_EQ(PackedToIsoText(PackFileTime(LocalSeconds(1970, 6, 1))), "1980-01-01T00:00:00");
  // Times past the range pack as the largest value: year field 127 gives 2107, and seconds 29
  // times 2 give 58.
  EXPECT_EQ(PackedToIsoText(PackFileTime(LocalSeconds(2200, 6, 1))), "2107-12-31T23:59:58");
  EXPECT_LT(PackedToDateTime(Day(1)), PackedToDateTime(Day(2)));
}

// A plain record's quality is its size, and a picture's is width times height. 100000 by 100000
// gives 10^10, which needs 64 bits. A digest counts only when it has a length and the record is
// not failed.
TEST(Records, QualityByKind) {
  TFileData plain("/a", 0, 5000000000LL);
  EXPECT_EQ(plain.Quality(), 5000000000LL);
  EXPECT_EQ(Picture("/p", 100000, 100000)->Quality(), 10000000000LL) << "64-bit product";
  TMP3Data mp3("/m.mp3", 0, 4321, {});
  EXPECT_EQ(mp3.Quality(), 4321);
  plain.Digest.Length = 4;
  EXPECT_TRUE(plain.HasDigest());
  plain.Failed = true;
  EXPECT_FALSE(plain.HasDigest());
}

// Add sets the member's Group pointer and raises the figures: MaxQuality from pictures only, and
// NewestTime from any member, so here it comes from the plain record's Day(5). Remove clears the
// pointer but never lowers the figures. Removing a record that is in no group, or in another
// group, changes nothing, and reading an item past the end throws.
TEST(Groups, AddKeepsTheFiguresAndRemoveKeepsThemToo) {
  auto small = Picture("/small", 800, 600, Day(3));
  auto big = Picture("/big", 1024, 768, Day(1));
  TFileData plain("/plain", Day(5), 10);
  TGroup group;
  group.Add(small.get());
  group.Add(big.get());
  group.Add(&plain);
  EXPECT_EQ(group.Count(), 3);
  EXPECT_EQ(small->Group, &group);
  EXPECT_EQ(group.MaxQuality, 1024 * 768) << "plain records do not count for quality";
  EXPECT_DOUBLE_EQ(group.NewestTime, PackedToDateTime(Day(5)));
  group.Remove(big.get());
  EXPECT_EQ(group.Count(), 2);
  EXPECT_EQ(big->Group, nullptr);
  EXPECT_EQ(group.MaxQuality, 1024 * 768) << "figures describe the members the group had";
  TGroup other;
  group.Remove(big.get());  // belongs to none
  TFileData stranger("/s", 0, 1);
  other.Add(&stranger);
  group.Remove(&stranger);  // belongs to another group
  EXPECT_EQ(group.Count(), 2);
  EXPECT_EQ(stranger.Group, &other);
  EXPECT_THROW(group.Items(2), EAssertionFailed);
}

// A plain first member gives MaxQuality 0, and a 10x10 picture then raises it to 100.
TEST(Groups, FirstPlainMemberStartsQualityAtZero) {
  TFileData plain("/plain", Day(1), 99999);
  auto picture = Picture("/p", 10, 10);
  TGroup group;
  group.Add(&plain);
  EXPECT_EQ(group.MaxQuality, 0);
  group.Add(picture.get());
  EXPECT_EQ(group.MaxQuality, 100);
}

// The quality rule marks pictures below the group's best (800x600 against 1024x768) but never the
// ties. The time rule marks files older than the newest (f1 and f2 against f3). With the same time
// everywhere the time rule marks no picture, and plain files have no quality to mark them by. The
// smaller song is marked although it is newer, the larger one is not, and the mixed group marks
// nothing.
TEST(Marking, InferiorPicturesAndOlderFiles) {
  auto p1 = Picture("/1", 800, 600);
  auto p2 = Picture("/2", 1024, 768);
  auto p3 = Picture("/3", 1024, 768);
  TGroup pictures;
  for (auto* p : {p1.get(), p2.get(), p3.get()}) pictures.Add(p);

  TFileData f1("/f1", Day(1), 5), f2("/f2", Day(2), 5), f3("/f3", Day(3), 5);
  TGroup files;
  for (auto* f : {&f1, &f2, &f3}) files.Add(f);

  TMP3Data small("/s.mp3", Day(9), 100, {}), large("/l.mp3", Day(1), 200, {});
  TGroup songs;
  songs.Add(&small);
  songs.Add(&large);

  auto picture = Picture("/mixed.png", 10, 10, Day(1));
  TFileData copy("/mixed.bin", Day(2), 5);
  TGroup mixed;
  mixed.Add(picture.get());
  mixed.Add(&copy);

  const TMarkRules both{true, true}, qualityOnly{true, false}, timeOnly{false, true};
  const struct {
    const TGroup* Group;
    const TFileData* Member;
    TMarkRules Rules;
    bool Marked;
  } cases[] = {
      {&pictures, p1.get(), both, true},    {&pictures, p2.get(), both, false},  {&pictures, p3.get(), both, false},
      {&pictures, p1.get(), timeOnly, false}, {&files, &f1, both, true},         {&files, &f2, both, true},
      {&files, &f3, both, false},           {&files, &f1, qualityOnly, false},   {&songs, &small, both, true},
      {&songs, &large, both, false},        {&songs, &small, timeOnly, false},   {&mixed, picture.get(), both, false},
      {&mixed, &copy, both, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutoMarked(*c.Group, *c.Member, c.Rules), c.Marked) << c.Member->FileName;

  // After the best picture leaves, the figures stay: the rest are all marked.
  pictures.Remove(p2.get());
  // MaxQuality stays at 1024*768 after both best pictures leave, so p1 and the newly added 800x600
  // p4 both fall below it.
  pictures.Remove(p3.get());
  auto p4 = Picture("/4", 800, 600);
  pictures.Add(p4.get());
  EXPECT_TRUE(AutoMarked(pictures, *p1, both));
  EXPECT_TRUE(AutoMarked(pictures, *p4, both));
}

// Each keep rule picks its member; a later rule breaks the ties of an earlier one, the member
// order the rest; every other member is marked.
TEST(Marking, KeepRulesChooseTheOneMemberEachGroupKeeps) {
  // Path, packed time, nanoseconds, size, pixels (0: a plain file).
  auto make = [](const std::string& path, std::uint32_t time, std::int64_t ns, std::int64_t size, int pixels) {
    // A picture is made one pixel high, so its quality equals `pixels`.
    std::unique_ptr<TFileData> record;
    if (pixels > 0) {
      auto picture = std::make_unique<TPicData>(path, time, size, TPicVariants());
      picture->Width = pixels;
      picture->Height = 1;
      record = std::move(picture);
    } else {
      record = std::make_unique<TFileData>(path, time, size);
    }
    record->MTimeNs = ns;
    return record;
  };
  // The two times are 90000 seconds apart, so they pack to different days.
  const std::uint32_t day1 = PackFileTime(1700000000), day2 = PackFileTime(1700090000);
  std::vector<std::unique_ptr<TFileData>> records;
  records.push_back(make("/b/long/name/one", day1, 1700000000'000000001, 300, 50));
  records.push_back(make("/a/two", day2, 1700090000'000000000, 100, 90));
  records.push_back(make("/a/x/three", day2, 1700090000'000000005, 300, 90));
  TGroup group;
  for (const auto& record : records) group.Add(record.get());
  const struct {
    const char* Rules;
    int Kept;
  } cases[] = {
      {"newest", 2},          {"oldest", 0},         {"largest", 0},           {"smallest", 1},
      {"shortest-path", 1},   {"longest-path", 0},   {"best-quality", 1},      {"first-folder", 1},
      {"largest,newest", 2},  {"best-quality,largest", 2}, {"first-folder,longest-path", 2},
  };
  // Traced on the three records: newest picks 2, since its nanoseconds exceed those of 1 by 5.
  // Largest ties 0 and 2 at 300, and member order picks 0. Best-quality ties 1 and 2 at 90 and
  // picks 1. First-folder puts 1 and 2 under "/a" and picks 1. Then largest,newest breaks the 0/2
  // tie to 2, best-quality,largest breaks 1/2 to 2, and first-folder,longest-path gives
  // "/a/x/three" over "/a/two", which is 2.
  for (const auto& c : cases) {
    TMarking marking;
    std::string error;
    ASSERT_TRUE(ParseKeepRules(c.Rules, marking.Keep, error)) << error;
    marking.Folders = {"/a", "/b/"};
    EXPECT_EQ(KeptMember(group, marking), c.Kept) << c.Rules;
    const std::vector<bool> marks = MarksOf(group, marking);
    for (int i = 0; i < group.Count(); ++i) EXPECT_EQ(marks[static_cast<std::size_t>(i)], i != c.Kept) << c.Rules << " " << i;
  }
  // Without rules, the automatic marks.
  const TMarking automatic;
  const std::vector<bool> marks = MarksOf(group, automatic);
  for (int i = 0; i < group.Count(); ++i)
    EXPECT_EQ(marks[static_cast<std::size_t>(i)], AutoMarked(group, *group.Items(i), automatic.Auto)) << i;
  // A session's records have no nanoseconds: the packed time still orders them.
  for (const auto& record : records) record->MTimeNs = 0;
  TMarking newest;
  std::string error;
  ASSERT_TRUE(ParseKeepRules("newest", newest.Keep, error));
  EXPECT_EQ(KeptMember(group, newest), 1);

  // An empty text, a trailing comma, an unknown name and an empty item between commas all fail,
  // and each failure leaves the rule list empty.
  for (const char* bad : {"", "newest,", "latest", "newest,,oldest"}) {
    std::vector<TKeepRule> rules;
    EXPECT_FALSE(ParseKeepRules(bad, rules, error)) << bad;
    EXPECT_TRUE(rules.empty());
  }
}
