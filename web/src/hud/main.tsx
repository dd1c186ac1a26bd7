import { createRoot } from "react-dom/client";
import "../shared/styles/shared.css";
import "../shared/styles/panel-page.css";

// Placeholder until the HUD lands.
const root = document.getElementById("root");
if (root) createRoot(root).render(<div />);
