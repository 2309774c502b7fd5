import { createRoot } from "react-dom/client";
import "./index.css";
import { AppRoot } from "./app/AppRoot";
import { showRestartNotice } from "./app/restartNotice";

showRestartNotice();
createRoot(document.getElementById("root")!).render(<AppRoot />);
