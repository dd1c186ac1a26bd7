import { createRoot } from "react-dom/client";
import "../shared/styles/shared.css";
import "../shared/styles/utilities.css";
import "../shared/styles/window-page.css";

// Placeholder until the Preferences page lands.
const root = document.getElementById("root");
if (root) createRoot(root).render(<main>Tarnwick Preferences</main>);
