import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SignInScreen } from "./SignInScreen";

afterEach(cleanup);

describe("sign-in screen", () => {
  it("offers the Google sign-in and calls onLogin", () => {
    const onLogin = vi.fn();
    render(<SignInScreen isLoading={false} error={null} onLogin={onLogin} />);
    const button = screen.getByRole("button", { name: "Continue with Google" });
    expect((button as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(button);
    expect(onLogin).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("img", { name: "brivane" })).toBeTruthy();
    expect(screen.getByText("Continue with your Google account to access brivane.")).toBeTruthy();
  });

  it("is busy while the browser opens", () => {
    const onLogin = vi.fn();
    render(<SignInScreen isLoading error={null} onLogin={onLogin} />);
    const button = screen.getByRole("button", { name: "Opening browser…" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button);
    expect(onLogin).not.toHaveBeenCalled();
  });

  it("shows an error as text, never as markup", () => {
    const { container } = render(
      <SignInScreen isLoading={false} error={'<img src=x onerror="alert(1)"><b>denied</b>'} onLogin={() => {}} />,
    );
    expect(screen.getByText('<img src=x onerror="alert(1)"><b>denied</b>')).toBeTruthy();
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("img")).toBeNull();
  });
});
