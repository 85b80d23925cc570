#pragma once

// Ending a child's whole process tree: its process group, and every descendant of a run whatever
// sessions and groups it made for itself, with the orphans that come back to us reaped.

#include <string>
#include <string_view>

#include "process/child.hpp"

namespace tavelorn::process {

// Kills the child's whole process tree: SIGKILL to its process group, unless it was seen to end.
void kill_process_tree(Child& child);

// Makes this process the reaper of the orphans among its descendants (PR_SET_CHILD_SUBREAPER),
// once for the process: a program's descendant whose parent ended (a daemon, a setsid() grandchild
// left behind) then comes back to us, where its run can find it, instead of going to the system's
// first process. Orphans of other origins that come back and end are reaped by
// end_process_tree.
void become_child_subreaper();

// The environment variable that marks every process of one run; its descendants inherit it.
inline constexpr std::string_view kRunTreeVariable = "TAVELORN_RUN_TREE";
// A value of kRunTreeVariable that no other run of this process has.
std::string new_run_tree_tag();

// Ends every descendant of a run, whatever sessions and groups they made for themselves: the
// child's process tree as it stands (walked through /proc), then the orphans that came back to us
// (see become_child_subreaper) whose environment carries kRunTreeVariable=`tag`, with their
// trees, again until nothing of the run is left; the orphans are reaped. The child itself is left
// to its Child (and to kill_process_tree). Ended orphans of no run (of a terminal's shell, of an
// opener) that came back to us are reaped on the way.
void end_process_tree(Child& child, std::string_view tag);

}  // namespace tavelorn::process
