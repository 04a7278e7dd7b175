import "./index.css";
import { bootstrapFrontend } from "./app/bootstrap";

void bootstrapFrontend();
