/*
 * Exercises the engine's resume state for a DownloadJob built by hand: SplitRanges cuts the file
 * into per-connection ranges, SaveJobState writes those ranges beside the output as "<output>.st"
 * (and a ".validator" file once per run), and ReadJobState restores them, recounts what is done,
 * or refuses with a message. ReadSavedProgress reads the same files without a job, and
 * DiscardDownload removes them. The fixture keeps every job it makes in jobs_ and one folder per
 * test, and frees both in TearDown. Saved files are built byte by byte, either in the layout
 * without the "KST2" tag (Layout) or in the tagged one (RangeLayout).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/job_internal.h"
#include "tests/support/read_file.h"

using testsupport::ReadFile;

namespace {

// A job as CreateJob leaves it after a probe, built by hand so that no network is needed.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so tests and concurrent runs never
    // share a state file.
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_state_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first means files left by an earlier crashed run cannot feed ReadJobState.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The fixture owns each job from NewJob; Free releases its messages, its connections and the
    // job itself.
    for (DownloadJob* job : jobs_) Free(job);
    std::filesystem::remove_all(dir_);
  }

  // Builds what CreateJob leaves after a probe: default config, connection_count connections each
  // initialised against this job, the size stored, no output descriptor, and out.bin as the name,
  // so the state file is out.bin.st.
  DownloadJob* NewJob(int64_t size, int connections, bool supported = true) {
    auto* job = new DownloadJob();
    SetDefaultConfig(&job->config);
    job->config.connection_count = connections;
    job->connections = new Connection[connections];
    for (int i = 0; i < connections; ++i) InitConnection(&job->connections[i], job);
    // Range support is recorded on connection 0 only; NothingIsWrittenWithoutRangeSupport clears
    // it to show that no state file is then written.
    job->connections[0].supported = supported ? 1 : 0;
    job->total_size.store(size);
    job->output_fd = -1;
    job->file_name = (dir_ / "out.bin").string();
    jobs_.push_back(job);
    return job;
  }

  static void Free(DownloadJob* job) {
    // The job's messages form a singly linked list, so each node's next is read before the node is
    // deleted.
    while (JobMessage* m = job->messages) {
      job->messages = m->next;
      delete m;
    }
    delete[] job->connections;
    delete job;
  }

  std::string StatePath() const { return (dir_ / "out.bin.st").string(); }

  void WriteState(const std::vector<unsigned char>& bytes) const {
    std::ofstream(StatePath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }

  // The layout without a tag: a 4-byte count, an 8-byte downloaded total, then one 8-byte next
  // byte per connection.
  static std::vector<unsigned char> Layout(int32_t count, int64_t downloaded,
                                           const std::vector<int64_t>& next) {
    std::vector<unsigned char> out;
    auto put = [&](uint64_t v, int n) {
      // Lowest byte first (little-endian): a count of 2 is written as 02 00 00 00.
      for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // The uint32_t cast keeps the bits of a negative count, so the "count negative" case stores
    // four 0xff bytes.
    put(static_cast<uint32_t>(count), 4);
    put(static_cast<uint64_t>(downloaded), 8);
    for (int64_t b : next) put(static_cast<uint64_t>(b), 8);
    return out;
  }

  // The current layout: "KST2", the count, the bytes downloaded, then next and last per range.
  static std::vector<unsigned char> RangeLayout(int32_t count, int64_t downloaded,
                                                const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    // Header of 4 + 4 + 8 = 16 bytes, then 16 per range, so two ranges give the 48 bytes checked
    // after a save.
    std::vector<unsigned char> out = {'K', 'S', 'T', '2'};
    auto put = [&](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(count), 4);
    put(static_cast<uint64_t>(downloaded), 8);
    for (auto [next, last] : ranges) {
      put(static_cast<uint64_t>(next), 8);
      put(static_cast<uint64_t>(last), 8);
    }
    return out;
  }

  // Message texts in list order, for exact comparison with what ReadJobState reported.
  static std::vector<std::string> Texts(const DownloadJob* job) {
    std::vector<std::string> out;
    for (JobMessage* m = job->messages; m != nullptr; m = m->next) out.push_back(m->text);
    return out;
  }

  std::filesystem::path dir_;
  std::vector<DownloadJob*> jobs_;
};

// Reads connection_count from the config, which ReadJobState may have replaced with the stored
// count.
std::vector<std::pair<int64_t, int64_t>> Ranges(const DownloadJob* job) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int i = 0; i < job->config.connection_count; ++i) {
    out.emplace_back(job->connections[i].next_byte, job->connections[i].last_byte);
  }
  return out;
}

using RangeList = std::vector<std::pair<int64_t, int64_t>>;

}  // namespace

// Each connection gets size / count bytes and the last takes the remainder: 100 over 3 gives 33,
// 33 and 34.
TEST_F(StateFile, SplitRangesTable) {
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(100, 3); SplitRanges(j); return j; }()),
            (RangeList{{0, 32}, {33, 65}, {66, 99}}));
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(10, 5); SplitRanges(j); return j; }()),
            (RangeList{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}));
  // Fewer parts than connections: the rest start empty and take work over later.
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(10, 4); SplitRanges(j, 2); return j; }()),
            (RangeList{{0, 4}, {5, 9}, {10, 9}, {10, 9}}));
  // 10 over 2 divides evenly: 0-4 and 5-9, the split the Layout cases below are checked against.
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(10, 2); SplitRanges(j); return j; }()),
            (RangeList{{0, 4}, {5, 9}}));
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(7, 1); SplitRanges(j); return j; }()),
            (RangeList{{0, 6}}));
  // No size: one range without an end, so nothing stops the stream at some stand-in size.
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(UnknownSize, 1); SplitRanges(j); return j; }()),
            (RangeList{{0, INT64_MAX}}));
  // A 4 GiB file split in two checks that offsets past 32 bits are computed without overflow.
  EXPECT_EQ(Ranges([&] { auto* j = NewJob(2147483648LL * 2, 2); SplitRanges(j); return j; }()),
            (RangeList{{0, 2147483647}, {2147483648, 4294967295}}));
}

// Connection 0 stands at 3 of 0-4 and connection 1 at 7 of 5-9; the downloaded value has five
// distinct nonzero bytes, so a wrong width or byte order shows.
TEST_F(StateFile, SaveWritesTheLittleEndianLayoutByteForByte) {
  DownloadJob* job = NewJob(10, 2);
  SplitRanges(job);
  job->connections[0].next_byte = 3;
  job->connections[1].next_byte = 7;
  job->downloaded.store(0x1122334455LL);
  SaveJobState(job);
  std::ifstream in(StatePath(), std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, RangeLayout(2, 0x1122334455LL, {{3, 4}, {7, 9}}));
  EXPECT_EQ(bytes.size(), 16u + 16u * 2u);
  // A finished save leaves no ".tmp" file beside the state file.
  EXPECT_FALSE(std::filesystem::exists(StatePath() + ".tmp"));
}

// Without range support a later run could not ask for only the missing bytes, so nothing is saved.
TEST_F(StateFile, NothingIsWrittenWithoutRangeSupport) {
  DownloadJob* job = NewJob(10, 1, /*supported=*/false);
  SplitRanges(job);
  job->downloaded.store(4);
  SaveJobState(job);
  EXPECT_FALSE(std::filesystem::exists(StatePath()));
}

// The stored count 2 overrides the 5 asked; 10 over 2 gives 0-4 and 5-9, so nexts 3 and 7 leave
// 3-4 and 7-9, i.e. 2 + 3 = 5 bytes to go and 5 done.
TEST_F(StateFile, ResumeRecomputesRangesAndCountsWhatIsLeft) {
  WriteState(Layout(2, 999, {3, 7}));
  DownloadJob* job = NewJob(10, 5);
  ASSERT_TRUE(ReadJobState(job));
  EXPECT_EQ(job->config.connection_count, 2);
  EXPECT_EQ(Ranges(job), (RangeList{{3, 4}, {7, 9}}));
  EXPECT_EQ(job->downloaded.load(), 5);  // the stored count is not used
  EXPECT_EQ(Texts(job), (std::vector<std::string>{
                            "State file found: 5 bytes downloaded, 5 to go."}));
}

// The stored connection count wins over the one asked for, and each connection is rewired to the
// new job's config.
TEST_F(StateFile, FiveConnectionsResumeWithFiveWhenThreeAreAsked) {
  DownloadJob* first = NewJob(1000, 5);
  SplitRanges(first);
  first->connections[2].next_byte += 10;
  // Connection 4's whole range is counted as downloaded, along with the 10 bytes connection 2
  // advanced.
  int64_t last_range = first->connections[4].last_byte - first->connections[4].next_byte + 1;
  // A next byte one past the last byte marks a finished range.
  first->connections[4].next_byte = first->connections[4].last_byte + 1;  // range complete
  first->downloaded.store(10 + last_range);
  SaveJobState(first);

  DownloadJob* again = NewJob(1000, 3);
  ASSERT_TRUE(ReadJobState(again));
  EXPECT_EQ(again->config.connection_count, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(again->connections[i].next_byte, first->connections[i].next_byte) << i;
    EXPECT_EQ(again->connections[i].last_byte, first->connections[i].last_byte) << i;
    EXPECT_EQ(again->connections[i].config, &again->config) << i;
  }
  EXPECT_EQ(again->downloaded.load(), first->downloaded.load());
}

// Ranges moved during a run must come back as saved, not as SplitRanges would cut them.
TEST_F(StateFile, RangesReCutDuringARunAreResumedAsTheyStood) {
  // Connection 1 took over the back of connection 0's range, connection 2 is done.
  DownloadJob* first = NewJob(1000, 3);
  SplitRanges(first);  // 0-332, 333-665, 666-999
  first->connections[0].next_byte = 100;
  first->connections[0].last_byte = 199;
  first->connections[1].next_byte = 250;
  first->connections[1].last_byte = 332;
  first->connections[2].next_byte = 1000;
  // Left to fetch: 100-199 is 100 bytes and 250-332 is 83, so 1000 - 183 = 817 are done.
  first->downloaded.store(1000 - 100 - 83);
  SaveJobState(first);

  // ReadSavedProgress needs the output file to exist, as the later progress test shows.
  std::ofstream(first->file_name) << "partial";
  DownloadJob* again = NewJob(1000, 5);
  ASSERT_TRUE(ReadJobState(again));
  EXPECT_EQ(again->config.connection_count, 3);
  // Connection 2 comes back as 1000-999, an empty range, rather than being dropped.
  EXPECT_EQ(Ranges(again), (RangeList{{100, 199}, {250, 332}, {1000, 999}}));
  EXPECT_EQ(again->downloaded.load(), 817);
  SavedProgress progress;
  ASSERT_TRUE(ReadSavedProgress(again->file_name, &progress));
  EXPECT_EQ(progress.downloaded, 817);
}

// No state file: ReadJobState returns false, says nothing and leaves the asked connection count.
TEST_F(StateFile, MissingFileStartsFromScratchSilently) {
  DownloadJob* job = NewJob(10, 2);
  EXPECT_FALSE(ReadJobState(job));
  EXPECT_TRUE(Texts(job).empty());
  EXPECT_EQ(job->config.connection_count, 2);
}

// Every refused file must leave the job as it was (three connections, nothing downloaded) with the
// single "does not fit" message.
TEST_F(StateFile, AFileThatDoesNotFitTheJobIsNotUsed) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", [] { auto b = Layout(2, 0, {3, 7}); b.pop_back(); return b; }()},
      {"longer", [] { auto b = Layout(2, 0, {3, 7}); b.push_back(0); return b; }()},
      {"count zero", Layout(0, 0, {})},
      {"count negative", Layout(-1, 0, {})},
      {"count too large", Layout(MaxConnections + 1, 0, std::vector<int64_t>(65, 0))},
      {"before its range", Layout(2, 0, {3, 4})},
      {"past its range", Layout(2, 0, {6, 7})},
      {"past the file", Layout(2, 0, {3, 11})},
      {"negative", Layout(2, 0, {-1, 7})},
      {"ranges: truncated", [] { auto b = RangeLayout(2, 0, {{3, 4}, {7, 9}}); b.pop_back(); return b; }()},
      {"ranges: count too large", RangeLayout(MaxConnections + 1, 0, RangeList(65, {0, 0}))},
      {"ranges: past the file", RangeLayout(2, 0, {{3, 4}, {7, 10}})},
      {"ranges: next past last + 1", RangeLayout(2, 0, {{6, 4}, {7, 9}})},
      {"ranges: overlapping", RangeLayout(2, 0, {{3, 7}, {7, 9}})},
  };
  for (const Case& c : cases) {
    WriteState(c.bytes);
    // Three connections against a stored count of 2, so taking the stored count by mistake would
    // show.
    DownloadJob* job = NewJob(10, 3);
    SplitRanges(job);
    EXPECT_FALSE(ReadJobState(job)) << c.what;
    EXPECT_EQ(job->config.connection_count, 3) << c.what;
    EXPECT_EQ(job->downloaded.load(), 0) << c.what;
    EXPECT_EQ(Texts(job), (std::vector<std::string>{
                              "State file does not fit this download, starting from scratch."}))
        << c.what;
  }
}

// In the layout without a tag ReadJobState derives the ranges itself; a final next byte past the
// file's end must be taken as an empty range, not refused.
TEST_F(StateFile, EmptyLastRangeOfASmallFileIsAcceptedAsStored) {
  // 10 bytes over 5 connections: the last range (11-9) is empty and stays at its start.
  WriteState(Layout(5, 0, {2, 4, 6, 10, 11}));
  DownloadJob* job = NewJob(10, 5);
  ASSERT_TRUE(ReadJobState(job));
  EXPECT_EQ(job->downloaded.load(), 10 - (0 + 1 + 2 + 1 - 1));
}

// A link at any of the four names must not let a save write into the file it points to.
TEST_F(StateFile, LinksPlantedAtItsNamesAreReplacedNotWrittenThrough) {
  std::string victim = (dir_ / "victim").string();
  std::ofstream(victim) << "precious";
  for (const char* name : {"out.bin.st", "out.bin.st.tmp", "out.bin.st.validator",
                           "out.bin.st.validator.tmp"}) {
    // All four links point at the same victim file, whose content must stay "precious".
    ASSERT_EQ(symlink(victim.c_str(), (dir_ / name).c_str()), 0) << name;
  }
  DownloadJob* job = NewJob(10, 2);
  SplitRanges(job);
  job->connections[0].next_byte = 3;
  SaveJobState(job);
  std::ifstream in(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious");
  for (const char* name : {"out.bin.st", "out.bin.st.validator"}) {
    // The state and validator files end up as regular files in place of the links.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_ / name)))
        << name;
  }
  // The link at the temporary name is gone, not left dangling.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "out.bin.st.tmp")));
  EXPECT_EQ(std::filesystem::file_size(StatePath()), 16u + 16u * 2u);
}

// The validator file records the size and whichever of ETag and Last-Modified the server sent; any
// disagreement with the new probe, or an empty file, refuses the resume.
TEST_F(StateFile, ValidatorFileTellsWhetherTheServersFileIsTheOneOfTheStateFile) {
  const std::string changed = "The file changed on the server since the last run";
  struct Case {
    const char* what;
    const char* stored;   // the validator file, null for none
    int64_t size;         // the size the probe saw
    const char* etag;     // what the probe saw
    const char* last_modified;
    bool resumes;
  } cases[] = {
      {"no validator file (an older run)", nullptr, 10, "\"b\"", "", true},
      {"same ETag", "size 10\netag \"a\"\n", 10, "\"a\"", "", true},
      {"other ETag", "size 10\netag \"a\"\n", 10, "\"b\"", "", false},
      {"ETag gone", "size 10\netag \"a\"\n", 10, "", "Mon, 01 Jan 2024 00:00:00 GMT", false},
      {"same date", "size 10\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n", 10, "",
       "Mon, 01 Jan 2024 00:00:00 GMT", true},
      {"other date", "size 10\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n", 10, "",
       "Tue, 02 Jan 2024 00:00:00 GMT", false},
      {"other size", "size 11\n", 10, "", "", false},
      {"size only, same", "size 10\n", 10, "", "", true},
      {"empty", "", 10, "", "", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(StatePath() + ".validator");
    if (c.stored != nullptr) std::ofstream(StatePath() + ".validator") << c.stored;
    // A valid state for 10 bytes over two connections is written each time, so only the validator
    // decides the outcome.
    WriteState(Layout(2, 0, {3, 7}));
    DownloadJob* job = NewJob(c.size, 2);
    job->validators.etag = c.etag;
    job->validators.last_modified = c.last_modified;
    EXPECT_EQ(ReadJobState(job), c.resumes) << c.what;
    std::vector<std::string> said = Texts(job);
    // The first message starts with the "changed" text exactly when the resume is refused.
    EXPECT_EQ(!said.empty() && said[0].starts_with(changed), !c.resumes) << c.what;
  }
}

// SaveJobState writes the validator file only on a job's first save, as validator_saved records; a
// second job writes it afresh.
TEST_F(StateFile, TheValidatorFileIsWrittenOnceARunAndReadBackAsTheSameFile) {
  DownloadJob* first = NewJob(1000, 2);
  SplitRanges(first);
  first->validators.etag = "\"abc\"";
  first->validators.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
  SaveJobState(first);
  std::filesystem::remove(StatePath() + ".validator");
  SaveJobState(first);  // a later save of the same run does not write it again
  EXPECT_FALSE(std::filesystem::exists(StatePath() + ".validator"));

  DownloadJob* second = NewJob(1000, 2);
  SplitRanges(second);
  second->validators = first->validators;
  SaveJobState(second);
  // One line each for size, ETag and Last-Modified, every line ending in a newline.
  EXPECT_EQ(ReadFile(StatePath() + ".validator"),
            "size 1000\netag \"abc\"\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n");
  // The third job is not split, so ReadJobState alone sets its ranges.
  DownloadJob* third = NewJob(1000, 2);
  third->validators = first->validators;
  EXPECT_TRUE(ReadJobState(third));
}

TEST_F(StateFile, FilesAnEarlierVersionLeftAreReadAsTheyLie) {
  // Byte for byte what the previous version writes for a 1000-byte file fetched by two
  // connections that stand at 300 and 700, and its validator file with the longest ETag a
  // server's answer may give.
  const std::string etag = "\"" + std::string(510, 'e') + "\"";
  // The ETag is 512 characters with its quotes.
  const std::string validator = "size 1000\netag " + etag + "\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n";
  const unsigned char state[] = {2, 0, 0, 0, 0xf4, 1, 0, 0, 0, 0, 0, 0,
                                 0x2c, 1, 0, 0, 0, 0, 0, 0, 0xbc, 2, 0, 0, 0, 0, 0, 0};
  WriteState(std::vector<unsigned char>(std::begin(state), std::end(state)));
  std::ofstream(StatePath() + ".validator") << validator;
  const std::string output = (dir_ / "out.bin").string();
  std::ofstream(output) << "partial";

  SavedProgress progress;
  // Progress comes from the files alone, without a job.
  ASSERT_TRUE(ReadSavedProgress(output, &progress));
  EXPECT_EQ(progress.total_size, 1000);
  EXPECT_EQ(progress.downloaded, 500);
  DownloadJob* job = NewJob(1000, 5);
  job->validators.etag = etag;
  // The job asks for five connections but gets the two stored ranges back.
  ASSERT_TRUE(ReadJobState(job));
  EXPECT_EQ(Ranges(job), (RangeList{{300, 499}, {700, 999}}));

  // This version writes the ranges as they stand, which it reads back the same.
  job->validator_saved = true;
  // validator_saved set so this save writes only the state file, leaving the long-ETag validator
  // in place.
  job->downloaded.store(500);
  SaveJobState(job);
  std::ifstream in(StatePath(), std::ios::binary);
  EXPECT_EQ(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {}),
            RangeLayout(2, 500, {{300, 499}, {700, 999}}));
  ASSERT_TRUE(ReadSavedProgress(output, &progress));
  EXPECT_EQ(progress.downloaded, 500);

  // A validator file larger than any this program writes is no file of ours: it is refused
  // whole, never read in part.
  std::ofstream(StatePath() + ".validator") << validator << "x-" << std::string(5000, 'x') << "\n";
  // Both readers refuse a validator file that is too large; ReadJobState names it as unreadable.
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
  DownloadJob* again = NewJob(1000, 2);
  again->validators.etag = etag;
  EXPECT_FALSE(ReadJobState(again));
  EXPECT_TRUE(Texts(again)[0].starts_with("The file changed on the server since the last run "
                                          "(it had an unreadable validator file)"))
      << Texts(again)[0];
}

// A cut run leaves the output, the state file and the validator file; all three are needed here.
TEST_F(StateFile, SavedProgressIsReadWithoutAJobForTheResumeDisplay) {
  // What a run that was cut off leaves: the output, its state file and the validator file.
  DownloadJob* job = NewJob(1000, 2);
  SplitRanges(job);
  job->connections[0].next_byte = 300;
  job->connections[1].next_byte = 700;
  job->downloaded.store(500);
  const std::string output = (dir_ / "out.bin").string();
  std::ofstream(output) << "partial";
  SaveJobState(job);
  SavedProgress progress;
  ASSERT_TRUE(ReadSavedProgress(output, &progress));
  EXPECT_EQ(progress.total_size, 1000);
  // Connection 0 at 300 of 0-499 has 300 bytes and connection 1 at 700 of 500-999 has 200.
  EXPECT_EQ(progress.downloaded, 500);  // 300 of the first half, 200 of the second

  // Nothing to resume: a position outside its range, no validator, no state file, no output.
  WriteState(Layout(2, 0, {300, 1200}));
  // A next byte of 1200 lies past range 500-999, so the file is refused.
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
  SaveJobState(job);
  std::filesystem::remove(output + ".st.validator");
  // Without the validator file ReadSavedProgress refuses, although ReadJobState would still
  // resume.
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
  // Clearing the flag makes the next save write the validator file again.
  job->validator_saved = false;
  SaveJobState(job);
  ASSERT_TRUE(ReadSavedProgress(output, &progress));
  std::filesystem::remove(StatePath());
  // No state file, no progress.
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
  SaveJobState(job);
  std::filesystem::remove(output);
  // No output, no progress, even with both engine files present.
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
}

// A download given up: the output and the engine's files beside it go, nothing else, and a link
// in their place goes without its target.
TEST_F(StateFile, DiscardingADownloadRemovesItsFilesAndNothingElse) {
  DownloadJob* job = NewJob(1000, 2);
  SplitRanges(job);
  job->downloaded.store(100);
  const std::string output = (dir_ / "out.bin").string();
  std::ofstream(output) << "partial";
  SaveJobState(job);
  // The first save wrote the validator file beside the state file.
  ASSERT_TRUE(std::filesystem::exists(output + ".st.validator"));
  // Temporary files left by a cut save belong to the download too and must go.
  std::ofstream(output + ".st.tmp") << "cut off";
  std::ofstream(output + ".st.validator.tmp") << "cut off";
  // A name sharing the output's prefix and a file with another suffix are not the engine's, and
  // must survive.
  const std::string neighbour = (dir_ / "out.bin2").string(), beside = output + ".sig";
  std::ofstream(neighbour) << "another download";
  std::ofstream(beside) << "the signature's own download";
  const std::string target = (dir_ / "target").string();
  std::ofstream(target) << "not the engine's";
  const std::string linked = (dir_ / "linked.bin").string();
  // Only the link at linked.bin.st goes; its target stays.
  std::filesystem::create_symlink(target, linked + ".st");

  DiscardDownload(output);
  DiscardDownload(linked);
  // DownloadFiles lists every file that belongs to a download; none may remain.
  for (const std::string& file : DownloadFiles(output)) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_FALSE(std::filesystem::is_symlink(linked + ".st"));
  SavedProgress progress;
  EXPECT_FALSE(ReadSavedProgress(output, &progress));
  for (const std::string& kept : {neighbour, beside, target}) EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}
