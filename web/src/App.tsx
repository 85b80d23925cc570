export function App() {
  return (
    <main className="app-placeholder">
      <h1>Tavelorn</h1>
      <p>Your editor is getting ready.</p>
    </main>
  );
}
