import { createRoot } from "react-dom/client";
import "../shared/styles/shared.css";
import "../shared/styles/utilities.css";
import "../shared/styles/panel-page.css";

// Placeholder until the popover view lands.
const root = document.getElementById("root");
if (root) createRoot(root).render(<main>Tarnwick</main>);
