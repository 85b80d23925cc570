// The built-in documentation: eight pages in four groups, shipped with the interface so that it works
// without a connection.

export interface HelpSection {
  heading: string;
  /** One or two short paragraphs. */
  body: string[];
  code?: { language: "python" | "java"; source: string };
  /** Pairs of [action, keys]. */
  keys?: [string, string][];
  note?: string;
}

export interface HelpPage {
  id: string;
  title: string;
  summary: string;
  sections: HelpSection[];
}

export interface HelpGroup {
  title: string;
  pages: HelpPage[];
}

export const helpGroups: HelpGroup[] = [
  {
    title: "Getting started",
    pages: [
      {
        id: "welcome",
        title: "What Tavelorn is",
        summary: "An editor for learning to program, built to work without a connection.",
        sections: [
          {
            heading: "The short version",
            body: [
              "Tavelorn Desktop is a place to write code and run it with the compilers already installed on this " +
                "computer. Nothing is uploaded to be run, and nothing stops when the network does.",
              "You do not need an account to use it. Signing in adds the assignments your teacher sets and a way to " +
                "hand them back.",
            ],
          },
          {
            heading: "What runs where",
            body: [
              "Running a program, reading an assignment, checking it against its tests and editing all happen on " +
                "this computer, from a saved copy.",
              "Only bringing assignments onto the computer and sending finished work back need a connection, and " +
                "both wait patiently until there is one.",
            ],
            note:
              "If you hand in work while offline, it is saved here and sent by itself when you are back online. " +
              "You do not have to remember to do it again.",
          },
        ],
      },
      {
        id: "first-program",
        title: "Your first program",
        summary: "Make a file, write something, run it.",
        sections: [
          {
            heading: "Make a file",
            body: [
              "Choose Open Folder… in the explorer on the left and pick a folder for your work. Then choose File, " +
                "then New Python File or New Java File: the new file already holds a small working program.",
              "The files in that folder are yours. They live only on this computer, are never overwritten by a sync " +
                "and are never sent anywhere.",
            ],
          },
          {
            heading: "Run it",
            body: [
              "Press the Run button above the editor, or use the keyboard. A file of your folder runs in the " +
                "Terminal tab at the bottom, inside that folder, and its output appears there.",
              "A file of an assignment or an online workspace runs in the Web Terminal tab instead, which ends with " +
                "a line saying how the program exited.",
            ],
            keys: [
              ["Run the open file", "Ctrl + Enter"],
              ["Run the open file", "F5"],
            ],
          },
          {
            heading: "Give the program something to read",
            body: [
              "A program that asks for input waits for it in the terminal where it runs. Click into the terminal, " +
                "type your answer and press Enter, one answer per line; every run asks again.",
            ],
            code: {
              language: "python",
              source: 'name = input("What is your name? ")\nprint(f"Hello, {name}!")',
            },
            note: "With the line above, run the file, type a name in the terminal and press Enter.",
          },
        ],
      },
    ],
  },
  {
    title: "Writing code",
    pages: [
      {
        id: "editor",
        title: "The editor",
        summary: "What the editor does while you type.",
        sections: [
          {
            heading: "Mistakes as you type",
            body: [
              "Tavelorn reads your code while you write it and marks what will stop it from compiling, both under " +
                "the code and in the Problems tab.",
              "These marks are about the shape of the code, not about whether the answer is right. That is what the " +
                "tests are for.",
            ],
          },
          {
            heading: "Saving",
            body: [
              "Your work is saved to this computer as you type; there is no save step. Closing a tab, or the whole " +
                "app, loses nothing.",
              "The status bar says Saved or Saving, so you can see where things stand.",
            ],
            keys: [["Save now, without waiting", "Ctrl + S"]],
          },
          {
            heading: "Getting around",
            body: [
              "Panels fold away on small screens. To see two files at once, split the editor right or down: the " +
                "current tab moves into the new pane and is not shown twice, and a click chooses the pane you type in.",
              "Opening a file from the explorer uses the pane you clicked last, or switches to the file if it is " +
                "already open. Right-click a tab to move it into a split, and Join Editor Groups puts everything " +
                "back in one pane.",
            ],
            keys: [
              ["Show or hide the explorer", "Ctrl + B"],
              ["Show or hide the bottom panel", "Ctrl + J"],
              ["Split the editor right", "Ctrl + \\"],
              ["Split the editor down", "Ctrl + Shift + \\"],
              ["Find in this file", "Ctrl + F"],
              ["Close the tab", "Ctrl + W"],
            ],
          },
        ],
      },
      {
        id: "languages",
        title: "Python and Java",
        summary: "What Tavelorn needs installed, and how it finds it.",
        sections: [
          {
            heading: "Compilers on this computer",
            body: [
              "Tavelorn brings no Python or Java of its own. It looks for the ones installed on this computer when " +
                "it starts, and Settings shows what it found.",
              "A language shown as Not found needs installing, followed by a restart of Tavelorn. Until then its " +
                "Run button stays disabled instead of failing.",
            ],
          },
          {
            heading: "Java file names",
            body: [
              "In Java the file name must match the public class inside it, so a class called Main belongs in " +
                "Main.java. Tavelorn names new files to match.",
              "Renaming a file without renaming its class is the usual reason a Java file will not compile.",
            ],
            code: {
              language: "java",
              source: [
                "public class Main {",
                "    public static void main(String[] args) {",
                '        System.out.println("Hello");',
                "    }",
                "}",
              ].join("\n"),
            },
          },
        ],
      },
    ],
  },
  {
    title: "Assignments",
    pages: [
      {
        id: "assignments",
        title: "Working on an assignment",
        summary: "Reading the task, checking your answer, handing it in.",
        sections: [
          {
            heading: "Where assignments come from",
            body: [
              "Your teacher sets assignments, and they arrive when you sign in and sync. They appear in the " +
                "explorer under Assignments, each labelled Not started, In progress, Completed or Needs attention.",
              "Opening one shows the task beside the editor.",
            ],
          },
          {
            heading: "Checking your answer",
            body: [
              "The Check button in the task panel runs the assignment's tests on this computer. Each test shows " +
                "whether it passed and, if not, what was expected beside what your program printed.",
              "You can check as often as you like; nothing is sent or recorded.",
            ],
            note: "Checking is a preview. When you submit the work, the server marks it again, and its answer is the one that counts.",
          },
          {
            heading: "Handing it in",
            body: [
              "Submit assignment saves the file to this computer first and then sends it, so without a connection " +
                "it is only delayed, not lost.",
              "An assignment is complete only when every test passes. Otherwise it is not recorded as finished, " +
                "and you can keep working on it.",
            ],
          },
        ],
      },
      {
        id: "offline",
        title: "Working offline",
        summary: "What happens with no connection, and what happens when it returns.",
        sections: [
          {
            heading: "What still works",
            body: [
              "Everything except syncing: opening, reading, writing and running files, and checking and handing in " +
                "assignments that are already on this computer.",
            ],
          },
          {
            heading: "What waits",
            body: [
              "Work you hand in without a connection is saved and queued, then sent the next time you are online. " +
                "The status bar shows how many pieces are waiting.",
              "A failure that trying again might fix is retried less and less often. One that will not change, " +
                "such as a deadline that has passed, stops the retries and says why.",
            ],
          },
          {
            heading: "One thing that needs a connection",
            body: [
              "Assignments with hidden tests are not brought onto this computer at all, because they cannot be " +
                "marked correctly here. The sync says how many were left out.",
            ],
          },
        ],
      },
    ],
  },
  {
    title: "Help",
    pages: [
      {
        id: "troubleshooting",
        title: "When something is wrong",
        summary: "The handful of things that actually go wrong, and what to do.",
        sections: [
          {
            heading: "Run is disabled",
            body: [
              "The open file's language has no compiler on this computer. Open Settings from the sidebar to see " +
                "what was found, install what is missing, then restart Tavelorn.",
            ],
          },
          {
            heading: "The program never finishes",
            body: [
              "Almost always this means a loop with no way out, such as a while loop whose condition never " +
                "becomes false. Click in the terminal where it runs and press the key below to stop it. A check " +
                "stops a program that runs too long by itself and says so.",
            ],
            keys: [["Stop the program in the terminal", "Ctrl + C"]],
          },
          {
            heading: "Sync says it could not reach the server",
            body: [
              "The message names the reason. An expired session means signing in again from the account menu.",
              "Being offline leaves your saved work untouched, and syncing resumes by itself when the connection " +
                "returns.",
            ],
          },
          {
            heading: "Asking for help",
            body: [
              "Help, then About, has a Copy details for support button. It puts the version, the system and the " +
                "compiler versions on the clipboard, which is what anybody helping you will ask for first.",
            ],
          },
        ],
      },
      {
        id: "updates",
        title: "Updates",
        summary: "How Tavelorn stays current without interrupting you.",
        sections: [
          {
            heading: "How it works",
            body: [
              "Tavelorn checks for a newer version when About opens, and whenever you choose Help, then Check for " +
                "Updates. It never installs anything or restarts by itself.",
              "When an update is available it tells you what changed and leaves installing to you. After " +
                "installing, it restarts only when you choose Restart to finish.",
            ],
          },
          {
            heading: "Why updates are safe",
            body: [
              "Every update is signed. Before running anything it downloaded, Tavelorn checks the signature against " +
                "a key built into the application, so a tampered update is refused.",
            ],
          },
        ],
      },
    ],
  },
];

/** The text a search looks through: title, summary, and each section's heading, paragraphs and note. */
export function searchableText(page: HelpPage): string {
  return [
    page.title,
    page.summary,
    ...page.sections.map((section) => [section.heading, ...section.body, section.note ?? ""].join(" ")),
  ]
    .join(" ")
    .toLowerCase();
}

/** The groups with the pages a search lists; groups left without a page go. */
export function searchHelp(groups: readonly HelpGroup[], search: string): HelpGroup[] {
  const q = search.trim().toLowerCase();
  return groups
    .map((group) => ({ ...group, pages: group.pages.filter((page) => q === "" || searchableText(page).includes(q)) }))
    .filter((group) => group.pages.length > 0);
}
