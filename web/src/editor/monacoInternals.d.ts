// The one part of the code-editor component that is not in its public interface: the find panel, whose
// controls are taken out of the tab order while it is hidden.
declare module "monaco-editor/editor/contrib/find/browser/findWidget.js" {
  export class FindWidget {
    _domNode?: HTMLElement | null;
  }
}

// The address type itself, for tests that do without the editor.
declare module "monaco-editor/base/common/uri.js" {
  export { Uri as URI } from "monaco-editor/editor/editor.api.js";
}
