// Driving the online workspaces explorer of the booted workbench as a student does (its toolbar, rows,
// menus, inline names and dialogs), and reading a workspace back from the fake service and from the
// program's offline cache as paths, so that both can be compared with what the screen shows.
import type { Page } from "playwright-core";
import type { Journey } from "./journey";

/** One workspace's tree in the side panel, by the workspace's name. */
export const workspaceTree = (page: Page, workspace: string) =>
  page.locator(".remote-workspace-explorer").getByRole("tree", { name: workspace, exact: true });

/** The row of the file or folder named `name` in a workspace's tree. */
export const nodeRow = (page: Page, workspace: string, name: string) =>
  workspaceTree(page, workspace)
    .locator(".tree-row[data-project-node-id]")
    .filter({ has: page.locator(".tree-row-main .name").getByText(name, { exact: true }) });

/** Presses one of the explorer's toolbar buttons ("New Workspace", "New File", "New Folder", …). */
export const explorerTool = (page: Page, label: string) =>
  page.locator(".remote-workspace-explorer .explorer-toolbar").getByRole("button", { name: label, exact: true });

/** Fills the open create dialog's fields and presses Create. */
export async function createInDialog(
  page: Page,
  title: string,
  fields: { name: string; language?: "Python" | "Java" },
) {
  const dialog = page.getByRole("dialog", { name: title, exact: true });
  await dialog.waitFor();
  if (fields.language) await dialog.getByLabel("Language").selectOption({ label: fields.language });
  await dialog.getByLabel("Name").fill(fields.name);
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Opens a row's menu with a right-click and chooses `item`. */
export async function chooseFromMenu(page: Page, workspace: string, name: string | null, item: string) {
  const row = name === null ? workspaceTree(page, workspace).locator(".tree-root") : nodeRow(page, workspace, name);
  await row.click({ button: "right" });
  await page.locator(".explorer-menu").getByRole("menuitem", { name: item, exact: true }).click();
}

/** Types a name into the tree's inline name field and commits it with Enter. */
export async function typeInlineName(page: Page, name: string) {
  const input = page.locator(".remote-workspace-explorer .tree-rename");
  await input.waitFor();
  await input.fill(name);
  await input.press("Enter");
}

interface PathNode {
  id: string;
  parentId: string | null;
  type: string;
  name: string;
  content: string | null;
}

/** A workspace's nodes as "path" → content (folders end in "/" and hold null). */
export function asPaths(nodes: readonly PathNode[]): Record<string, string | null> {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const pathOf = (node: PathNode): string => {
    const names: string[] = [];
    for (let at: PathNode | undefined = node; at; at = at.parentId ? byId.get(at.parentId) : undefined) {
      names.unshift(at.name);
    }
    return names.join("/");
  };
  const paths: Record<string, string | null> = {};
  for (const node of [...nodes].sort((a, b) => pathOf(a).localeCompare(pathOf(b)))) {
    paths[node.type === "folder" ? `${pathOf(node)}/` : pathOf(node)] = node.type === "folder" ? null : node.content;
  }
  return paths;
}

/** What the service holds of the owner's workspace `name`, as paths; undefined when it has none so named. */
export async function serviceWorkspace(journey: Journey, owner: string, name: string) {
  const state = await journey.service.control.state();
  const project = state.projects.find((candidate) => candidate.owner === owner && candidate.name === name);
  return project ? asPaths(project.files) : undefined;
}

/** What the program's offline cache holds of the workspace `name`, as paths. */
export async function cachedWorkspace(journey: Journey, name: string) {
  const nodes = await journey.cache<PathNode>(
    `SELECT n.id, n.parent_id AS parentId, n.type, n.name, n.content
       FROM project_node n JOIN project_cache p ON p.id = n.project_id WHERE p.name = $1`,
    [name],
  );
  return asPaths(nodes);
}

/** The edits of workspace files waiting in the offline cache to be sent. */
export const pendingSaves = (journey: Journey) =>
  journey.cache<{ content: string }>("SELECT content FROM pending_project_save ORDER BY updated_at");
