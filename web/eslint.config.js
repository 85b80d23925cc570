// Lint rules of the interface and its browser tests. Type-aware: a promise nobody awaits is a save
// that may be lost, and a hook with missing dependencies works on stale state.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

/** What a browser test reads off a page or a locator: each goes stale as the page reacts. */
const pageReads =
  "/^(isVisible|isHidden|isEnabled|isDisabled|isChecked|isEditable|textContent|innerText|innerHTML|inputValue|getAttribute|count|allTextContents|allInnerTexts|evaluate|evaluateAll)$/";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ...reactHooks.configs.flat["recommended-latest"],
  },
  {
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // Native commands fail with plain texts; they are passed on as they came.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // Fakes and clients answer through async functions whether or not they wait.
      "@typescript-eslint/require-await": "off",
    },
  },
  {
    // Tests look at methods of spies and fakes without calling them.
    files: ["**/*.test.{ts,tsx}", "e2e/**/*.ts"],
    rules: { "@typescript-eslint/unbound-method": "off" },
  },
  {
    // Browser tests read values back out of the page, which are untyped by nature.
    files: ["e2e/**/*.ts"],
    rules: {
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
    },
  },
  {
    // A value read once from the page right after an action may be read before the page has drawn the
    // action, on a busy machine. Checks of the page wait for it: expect.poll reads again until it matches
    // (vitest.e2e.config.ts gives it ten seconds), and a locator's waitFor waits for it to show, hide, come or
    // go. What a call in the page answers itself (a dialog's answer, a command's result) is final once the
    // call returns: read it into a name first.
    files: ["e2e/**/*.ts"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: [
            `CallExpression[callee.name='expect'] > AwaitExpression > CallExpression[callee.property.name=${pageReads}]`,
            // expect(locator.read()).resolves reads once all the same
            `CallExpression[callee.name='expect'] > CallExpression[callee.property.name=${pageReads}]`,
          ].join(", "),
          message:
            "A read of the page once, right after an action, races the page: use `await expect.poll(() => locator.read()).toBe(…)` or `await locator.waitFor({ state })`.",
        },
      ],
    },
  },
  {
    files: ["eslint.config.js"],
    ...tseslint.configs.disableTypeChecked,
  },
);
