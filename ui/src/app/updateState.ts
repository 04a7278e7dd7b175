// The states of the self-update and what moves between them.

export type UpdateStatus = "idle" | "available" | "downloading" | "error";
export type UpdateEvent = "found" | "install" | "failed" | "dismiss";

export function nextUpdateState(status: UpdateStatus, event: UpdateEvent): UpdateStatus {
  switch (event) {
    case "found":
      // A check never interrupts an installation.
      return status === "downloading" ? "downloading" : "available";
    case "install":
      return "downloading";
    case "failed":
      return "error";
    case "dismiss":
      return status === "error" ? "available" : status;
  }
}
