import { useEffect, useState } from "react";
import { getVersion } from "./host/app";

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    getVersion().then(setVersion, (error: unknown) =>
      setProblem(error instanceof Error ? error.message : String(error)),
    );
  }, []);

  return (
    <main className="app-placeholder">
      <h1>Tavelorn</h1>
      <p data-testid="version">{version ? `Version ${version}` : "Your editor is getting ready."}</p>
      {problem ? <p role="alert">{problem}</p> : null}
    </main>
  );
}
