#pragma once

// Ending a child's whole process tree: its process group, and every descendant of a run whatever
// sessions and groups it made for itself, with the orphans that come back to us reaped.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "process/child.hpp"

namespace tavelorn::process {

// Kills the child's whole process tree: SIGKILL to its process group, unless it was seen to end.
void kill_process_tree(Child& child);

// Makes this process the reaper of the orphans among its descendants (PR_SET_CHILD_SUBREAPER),
// once for the process: a program's descendant whose parent ended (a daemon, a setsid() grandchild
// left behind) then comes back to us, where its run can find it, instead of going to the system's
// first process. From then on a thread of ours reaps every such orphan that ends, so none stays a
// zombie while the program runs.
void become_child_subreaper();

// The environment variable that marks every process of one run; its descendants inherit it.
inline constexpr std::string_view kRunTreeVariable = "TAVELORN_RUN_TREE";

// One run's processes while it lives (a terminal session, a run of a program): the tag that they
// carry as kRunTreeVariable, the terminal it was given, and the processes seen descending from it. A
// process can drop the tag; end_process_tree then still finds it by what ties it to the run: it may
// hold the run's terminal open, or it was seen descending from the run before its parent ended.
class RunTree {
 public:
  RunTree();
  ~RunTree();
  RunTree(RunTree&& other) noexcept;
  RunTree& operator=(RunTree&& other) noexcept;
  RunTree(const RunTree&) = delete;
  RunTree& operator=(const RunTree&) = delete;

  const std::string& tag() const { return tag_; }
  // The terminal (a pty's child side) that the run's processes get as their streams.
  void set_terminal(const std::string& path);
  // Notes the processes that descend from `root` (the run's child) now, as the run's: one of them
  // that drops the tag and loses its parent is still known as the run's once it comes back to us.
  void note_descendants(pid_t root) const;

 private:
  std::string tag_;
};

// A value of kRunTreeVariable for processes meant to outlive us (what the desktop's opener starts,
// such as a browser): no run's end touches a process that carries it.
std::string new_detached_tag();

// Ends every descendant of a run, whatever sessions and groups they made for themselves: the
// child's process tree as it stands (walked through /proc), then the orphans that came back to us
// (see become_child_subreaper) that belong to the run, with their trees, again until nothing of the
// run is left. An orphan belongs to the run when it carries the run's tag, or when it carries no tag
// of another run or of a detached process, left our session, and either holds the run's terminal
// open or was seen descending from the run (RunTree::note_descendants). That it began while the run
// lived says nothing: another program may have started it. The child itself is left to its Child
// (and to kill_process_tree). Ended orphans are reaped on the way.
void end_process_tree(Child& child, std::string_view tag);

}  // namespace tavelorn::process
