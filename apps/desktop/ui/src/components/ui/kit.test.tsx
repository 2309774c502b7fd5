import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { mergeClassNames, type ClassPart } from "../../lib/classNames";
import {
  Button,
  CardContent,
  Dialog,
  DialogContent,
  DropdownMenu,
  DropdownMenuItem,
  Input,
  Select,
  Sheet,
  SheetContent,
  Switch,
} from ".";
import { progressPercent } from "./progress";

afterEach(cleanup);

describe("mergeClassNames", () => {
  it.each<[ClassPart[], string]>([
    [["a", "", false, null, undefined, "b"], "a b"],
    [[["a", ["b", 0]], { c: true, d: false }], "a b 0 c"],
    [["p-4", "p-2"], "p-2"],
    [["p-4 pt-0", "pt-3"], "p-4 pt-3"],
    [["pt-3", "p-4"], "p-4"],
    [["bg-primary", "bg-destructive/10"], "bg-destructive/10"],
    [["h-8", "h-7"], "h-7"],
    [["text-sm text-muted-foreground", "text-xs"], "text-muted-foreground text-xs"],
    [["text-2xs", "text-primary"], "text-2xs text-primary"],
    [["shadow-soft", "shadow-lg"], "shadow-lg"],
  ])("%j gives %j", (parts, expected) => {
    expect(mergeClassNames(...parts)).toBe(expected);
  });

  it("lets a caller's className override a component's default", () => {
    render(<CardContent data-testid="c" className="pt-3" />);
    const classes = screen.getByTestId("c").className.split(" ");
    expect(classes).toContain("pt-3");
    expect(classes).toContain("p-4");
    expect(classes).not.toContain("pt-0");
  });
});

describe("Button", () => {
  it("ignores clicks while loading and shows the spinner before its label", () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button).toHaveProperty("disabled", true);
    expect(button.firstElementChild?.hasAttribute("data-spinner")).toBe(true);
    expect(button.textContent).toBe("Save");
  });
});

describe("Progress", () => {
  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [-5, 100, 0],
    [3, 4, 75],
    [0, 0, 0],
    [2, 0, 100],
  ])("value %d of max %d draws %d%%", (value, max, pct) => {
    expect(progressPercent(value, max)).toBe(pct);
  });
});

describe("labelled fields", () => {
  it("derive their id from the label and bind the label to the field", () => {
    render(
      <>
        <Input label="App Password" />
        <Input label="Site  Name" id="custom" />
        <Select label="Post Type">
          <option>all</option>
        </Select>
      </>,
    );
    expect(screen.getByLabelText("App Password").id).toBe("app-password");
    expect(screen.getByLabelText("Site Name", { normalizer: (s) => s.replace(/\s+/g, " ") }).id).toBe("custom");
    expect(screen.getByLabelText("Post Type").tagName).toBe("SELECT");
    expect(screen.getByLabelText("Post Type").id).toBe("post-type");
  });
});

describe("Switch", () => {
  it("asks for the opposite state from the switch and from its label, unless disabled", () => {
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onCheckedChange={onChange} label="Auto" />);
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByText("Auto"));
    expect(onChange.mock.calls).toEqual([[true], [true]]);
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");

    rerender(<Switch checked onCheckedChange={onChange} label="Auto" />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).toHaveBeenLastCalledWith(false);

    onChange.mockClear();
    rerender(<Switch checked onCheckedChange={onChange} label="Auto" disabled />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).not.toHaveBeenCalled();
  });
});

function ControlledDialog({ kind }: { kind: "dialog" | "sheet" }) {
  const [open, setOpen] = useState(true);
  const Root = kind === "dialog" ? Dialog : Sheet;
  const Content = kind === "dialog" ? DialogContent : SheetContent;
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <Root open={open} onOpenChange={setOpen}>
        <Content onClose={() => setOpen(false)}>
          <p>inside</p>
        </Content>
      </Root>
    </>
  );
}

describe.each(["dialog", "sheet"] as const)("%s", (kind) => {
  const overlay = () => screen.queryByTestId(`${kind}-overlay`);

  it("closes on Escape and unlocks the page scroll", () => {
    render(<ControlledDialog kind={kind} />);
    expect(document.body.style.overflow).toBe("hidden");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(overlay()).toBeNull();
    expect(document.body.style.overflow).toBe("");
  });

  it("closes on a click of the dimmed area but not inside the content", () => {
    render(<ControlledDialog kind={kind} />);
    fireEvent.click(screen.getByText("inside"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(overlay()).not.toBeNull();
    fireEvent.click(overlay()!);
    expect(overlay()).toBeNull();
  });

  it("closes through its close button and removes the Escape listener", () => {
    const spy = vi.spyOn(document, "removeEventListener");
    render(<ControlledDialog kind={kind} />);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(overlay()).toBeNull();
    expect(spy).toHaveBeenCalledWith("keydown", expect.any(Function));
  });

  it("unlocks the page scroll when it goes away while open", () => {
    const view = render(<ControlledDialog kind={kind} />);
    view.unmount();
    expect(document.body.style.overflow).toBe("");
  });
});

describe("DropdownMenu", () => {
  function RowWithMenu({ onRow, onEdit }: { onRow: () => void; onEdit: () => void }) {
    return (
      <div>
        <div data-testid="row" onClick={onRow}>
          <DropdownMenu>
            <DropdownMenuItem onClick={onEdit}>Edit</DropdownMenuItem>
            <DropdownMenuItem disabled onClick={onEdit}>
              Locked
            </DropdownMenuItem>
          </DropdownMenu>
        </div>
        <p>elsewhere</p>
      </div>
    );
  }

  const trigger = () => screen.getByRole("button", { name: "Open menu" });

  it("opens from its trigger without the row reacting, in a layer on the body", () => {
    const onRow = vi.fn();
    render(<RowWithMenu onRow={onRow} onEdit={() => {}} />);
    fireEvent.click(trigger());
    expect(onRow).not.toHaveBeenCalled();
    const menu = screen.getByRole("menu");
    expect(menu.parentElement).toBe(document.body);
    fireEvent.click(trigger());
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("runs the chosen item and closes, without the row reacting", () => {
    const onRow = vi.fn();
    const onEdit = vi.fn();
    render(<RowWithMenu onRow={onRow} onEdit={onEdit} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("menuitem", { name: "Edit" }));
    expect(onEdit).toHaveBeenCalledOnce();
    expect(onRow).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("ignores a disabled item", () => {
    const onEdit = vi.fn();
    render(<RowWithMenu onRow={() => {}} onEdit={onEdit} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("menuitem", { name: "Locked" }));
    expect(onEdit).not.toHaveBeenCalled();
  });

  it("closes on a mouse press outside, but not on one inside", () => {
    render(<RowWithMenu onRow={() => {}} onEdit={() => {}} />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Edit" }));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("places the menu below the trigger, right edges aligned", () => {
    render(<RowWithMenu onRow={() => {}} onEdit={() => {}} />);
    vi.spyOn(trigger(), "getBoundingClientRect").mockReturnValue({
      top: 100, bottom: 132, left: 600, right: 632, width: 32, height: 32, x: 600, y: 100, toJSON: () => ({}),
    });
    fireEvent.click(trigger());
    const style = screen.getByRole("menu").style;
    expect(style.top).toBe("136px");
    expect(style.right).toBe(`${window.innerWidth - 632}px`);
  });
});
