// The teacher's instructions: a tree of rich-text nodes as the teaching service sends it, turned into
// elements node by node. Every text is shown as text; nothing in the document is read as markup, and
// no attribute of it reaches the page but a heading's level.
import { Fragment, type ReactNode } from "react";

interface DocNode {
  type?: unknown;
  attrs?: unknown;
  content?: unknown;
  text?: unknown;
  marks?: unknown;
}

const isNode = (value: unknown): value is DocNode => typeof value === "object" && value !== null;

function childrenOf(node: DocNode): DocNode[] {
  return Array.isArray(node.content) ? node.content.filter(isNode) : [];
}

function headingLevel(node: DocNode): number {
  const attrs = isNode(node.attrs) ? (node.attrs as { level?: unknown }) : {};
  const level = attrs.level;
  if (level === undefined || level === null) return 2;
  if (typeof level === "number") return level;
  if (typeof level === "string" && level.trim() !== "") return Number(level);
  return Number.NaN;
}

function markTypes(node: DocNode): string[] {
  if (!Array.isArray(node.marks)) return [];
  return node.marks.map((mark) => (isNode(mark) && typeof mark.type === "string" ? mark.type : ""));
}

function Inline({ nodes }: { nodes: DocNode[] }) {
  return nodes.map((node, index) => {
    if (node.type !== "text") return <Inline key={index} nodes={childrenOf(node)} />;
    let shown: ReactNode = typeof node.text === "string" ? node.text : "";
    for (const mark of markTypes(node)) {
      if (mark === "bold" || mark === "strong") shown = <strong>{shown}</strong>;
      else if (mark === "italic" || mark === "em") shown = <em>{shown}</em>;
      else if (mark === "code") shown = <code>{shown}</code>;
    }
    return <Fragment key={index}>{shown}</Fragment>;
  });
}

function Blocks({ nodes }: { nodes: DocNode[] }) {
  return nodes.map((node, index) => <Block key={index} node={node} />);
}

function Block({ node }: { node: DocNode }) {
  const children = childrenOf(node);
  switch (node.type) {
    case "heading":
      // Levels 1 and 2 are the panel's third level, anything else (a level that is no number too) its fourth.
      return headingLevel(node) <= 2 ? (
        <h3>
          <Inline nodes={children} />
        </h3>
      ) : (
        <h4>
          <Inline nodes={children} />
        </h4>
      );
    case "bulletList":
      return (
        <ul>
          {children.map((item, index) => (
            <li key={index}>
              <Blocks nodes={childrenOf(item)} />
            </li>
          ))}
        </ul>
      );
    case "orderedList":
      return (
        <ol start={1}>
          {children.map((item, index) => (
            <li key={index}>
              <Blocks nodes={childrenOf(item)} />
            </li>
          ))}
        </ol>
      );
    case "codeBlock":
      return (
        <pre>
          <Inline nodes={children} />
        </pre>
      );
    case "blockquote":
      return (
        <blockquote>
          <Blocks nodes={children} />
        </blockquote>
      );
    case "horizontalRule":
      return <hr />;
    default:
      return (
        <p>
          <Inline nodes={children} />
        </p>
      );
  }
}

function parse(json: string): DocNode[] | null {
  try {
    const root: unknown = JSON.parse(json);
    if (!isNode(root)) return null;
    const blocks = childrenOf(root);
    return Array.isArray(root.content) && root.content.length > 0 ? blocks : null;
  } catch {
    return null;
  }
}

/** The instructions of an assignment, from their JSON text. */
export function InstructionsView({ json }: { json: string }) {
  const blocks = parse(json);
  if (!blocks) return <p className="panel-empty">This assignment came without a description.</p>;
  return (
    <div className="task-body">
      <Blocks nodes={blocks} />
    </div>
  );
}
