// The application menus of the title bar, in display order, as the workbench's action table lists them:
// each entry is an action with a menu, under its label, with the key that runs it.
import { actions, menuNames, shownKeyOf } from "../commands/actions";

export interface MenuItem {
  label: string;
  /** The command id the workbench carries out; "" for a separator. */
  command: string;
  shortcut?: string;
  separator?: true;
  /** Enabled only while a local folder is open in local mode. */
  requiresLocalWorkspace?: true;
}

export interface ApplicationMenu {
  /** The trigger's text; also the menu's identity while it is open. */
  label: string;
  items: readonly MenuItem[];
}

const separator: MenuItem = { label: "", command: "", separator: true };

export const applicationMenus: readonly ApplicationMenu[] = menuNames.map((name) => ({
  label: name,
  items: actions
    .filter((action) => action.menu === name)
    .flatMap((action) => {
      const shortcut = shownKeyOf(action);
      const item: MenuItem = {
        label: action.label ?? action.id,
        command: action.id,
        ...(shortcut !== undefined ? { shortcut } : {}),
        ...(action.when === "localWorkspace" ? { requiresLocalWorkspace: true as const } : {}),
      };
      return action.separatorBefore ? [separator, item] : [item];
    }),
}));
