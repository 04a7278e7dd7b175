// Mentions are typed into the active terminal without a line end. They carry text from outside
// (file names, task titles), so control characters are blanked first: a line feed, carriage
// return or escape sequence inside a name must never submit or alter a command.

/** The text with every C0 and C1 control character and DEL replaced by a blank. */
export function terminalSafeText(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ");
}

/** "@" and the file's path relative to the space's folder, with "/" separators. */
export function fileMention(relativePath: string): string {
  return "@" + relativePath.replace(/\\/g, "/");
}

export interface MentionedTask {
  id: string;
  title: string;
}

/** "@task:", the id, a blank, the title between « and », and a closing blank. */
export function taskMention(task: MentionedTask): string {
  return `@task:${task.id} «${task.title}» `;
}
