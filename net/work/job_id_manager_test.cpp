/*
 * Checks the map of job ids through its public methods: first that keys match exactly and a
 * repeated add replaces, then that removals take out just what they name. Lists that can hold
 * several ids are sorted before comparing, as transfers and items come in no fixed order.
 */
#include "net/work/job_id_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vusk::work {
namespace {

std::vector<JobID> Sorted(std::vector<JobID> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(JobIDManager, AddGetReplaceAndKeys) {
  JobIDManager m;
  m.AddJob("t1", "i1", "finalize file", "a");
  m.AddJob("t1", "i1", "finalize file", "b");
  EXPECT_EQ(m.GetJobID("t1", "i1", "finalize file"), std::make_pair(JobID("b"), true));
  EXPECT_EQ(m.GetJobIDsForItem("t1", "i1"), std::vector<JobID>{"b"});

  // These ranges differ only in their end, so both ids must be kept.
  m.AddJob("t1", "i1", Chunk{0, 99}, "c99");
  m.AddJob("t1", "i1", Chunk{0, 100}, "c100");
  EXPECT_EQ(m.GetJobID("t1", "i1", Chunk{0, 99}).first, "c99");
  EXPECT_EQ(m.GetJobID("t1", "i1", Chunk{0, 100}).first, "c100");
  // A range inside a stored one is still a miss: keys are compared whole, not by overlap.
  EXPECT_EQ(m.GetJobID("t1", "i1", Chunk{0, 98}), std::make_pair(JobID(), false));
  EXPECT_EQ(m.GetJobID("t1", "i2", "finalize file"), std::make_pair(JobID(), false));
  EXPECT_EQ(m.GetJobID("t2", "i1", "finalize file"), std::make_pair(JobID(), false));
  EXPECT_EQ(m.GetJobID("t1", "i1", "request chunk links"), std::make_pair(JobID(), false));
  // Sorted as text, so c100 comes before c99.
  EXPECT_EQ(Sorted(m.GetJobIDsForTransfer("t1")), (std::vector<JobID>{"b", "c100", "c99"}));
  EXPECT_TRUE(m.GetJobIDsForTransfer("none").empty());
  EXPECT_TRUE(m.GetJobIDsForItem("t1", "none").empty());
}

TEST(JobIDManager, RemovalsPruneEmptyLevels) {
  JobIDManager m;
  m.AddJob("t1", "i1", "create storage file", "a");
  m.AddJob("t1", "i2", Chunk{0, 9}, "b");
  m.AddJob("t1", "i2", Chunk{10, 19}, "c");
  m.AddJob("t2", "i1", "create storage file", "d");

  // Misses at each level in turn: key, transfer, item.
  m.RemoveJob("t1", "i1", "finalize file");  // never added
  m.RemoveJob("t9", "i1", "create storage file");
  m.RemoveJob("t1", "i9", "create storage file");
  EXPECT_EQ(Sorted(m.GetAllJobIDs()), (std::vector<JobID>{"a", "b", "c", "d"}));

  m.RemoveAllJobsForItem("t1", "i2");
  EXPECT_EQ(m.GetJobIDsForTransfer("t1"), std::vector<JobID>{"a"});
  // This was the last key of t1's last item, so the transfer empties while d under t2 stays,
  // though its item and key have the same names.
  m.RemoveJob("t1", "i1", "create storage file");
  EXPECT_TRUE(m.GetJobIDsForTransfer("t1").empty());
  EXPECT_EQ(m.GetAllJobIDs(), std::vector<JobID>{"d"});

  m.RemoveAllJobsForTransfer("absent");
  m.RemoveAllJobsForTransfer("t2");
  EXPECT_TRUE(m.GetAllJobIDs().empty());
}

}  // namespace
}  // namespace vusk::work
