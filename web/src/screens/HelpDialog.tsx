// The help viewer: the pages in their groups on the left with a search over their text, the chosen page
// on the right. A reference to keep open while working, so Escape leaves it open and it takes no focus;
// a press outside it or its close button closes it.
import { useRef, useState } from "react";
import { CloseIcon, SearchIcon } from "../ui/icons";
import { helpGroups, searchHelp, type HelpPage } from "./helpPages";

const allPages: HelpPage[] = helpGroups.flatMap((group) => group.pages);

export function HelpDialog({ onClose }: { onClose: () => void }) {
  const [selected, setSelected] = useState(allPages[0]!.id);
  const [search, setSearch] = useState("");
  const bodyRef = useRef<HTMLDivElement>(null);
  const listed = searchHelp(helpGroups, search);
  const page = allPages.find((candidate) => candidate.id === selected) ?? allPages[0]!;

  const choose = (id: string) => {
    setSelected(id);
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
  };

  return (
    <div
      className="modal-scrim"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        event.preventDefault();
        onClose();
      }}
    >
      <div className="modal docs-modal" role="dialog" aria-modal="true" aria-label="Documentation">
        <div className="modal-head">
          <div className="modal-titles">
            <h2>Documentation</h2>
            <p>Everything here works without a connection, including this.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close" onClick={() => onClose()}>
            <CloseIcon size={15} />
          </button>
        </div>
        <div className="docs-layout">
          <nav className="docs-nav" aria-label="Contents">
            <label className="title-search docs-search">
              <SearchIcon size={14} />
              <input
                type="search"
                placeholder="Search the documentation"
                aria-label="Search the documentation"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
            </label>
            {listed.length === 0 ? <p className="side-empty">Nothing matches that.</p> : null}
            {listed.map((group) => (
              <div key={group.title} className="docs-group">
                <div className="docs-group-title">{group.title}</div>
                {group.pages.map((listedPage) => (
                  <button
                    key={listedPage.id}
                    type="button"
                    className={`docs-link${listedPage.id === page.id ? " is-active" : ""}`}
                    aria-current={listedPage.id === page.id ? "page" : undefined}
                    onClick={() => choose(listedPage.id)}
                  >
                    {listedPage.title}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div ref={bodyRef} className="docs-body">
            <article className="docs-page">
              <h1>{page.title}</h1>
              <p className="docs-summary">{page.summary}</p>
              {page.sections.map((section) => (
                <section key={section.heading}>
                  <h2>{section.heading}</h2>
                  {section.body.map((paragraph, index) => (
                    <p key={index}>{paragraph}</p>
                  ))}
                  {section.code ? (
                    <pre className="docs-code" data-language={section.code.language}>
                      <code>{section.code.source}</code>
                    </pre>
                  ) : null}
                  {section.keys ? (
                    <div className="settings-rows docs-keys">
                      {section.keys.map(([action, keys], index) => (
                        <div key={index} className="settings-row">
                          <span>{action}</span>
                          <kbd>{keys}</kbd>
                        </div>
                      ))}
                    </div>
                  ) : null}
                  {section.note ? <p className="docs-note">{section.note}</p> : null}
                </section>
              ))}
            </article>
          </div>
        </div>
      </div>
    </div>
  );
}
