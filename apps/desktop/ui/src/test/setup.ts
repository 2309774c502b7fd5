import { configure } from "@testing-library/react";

// waitFor and findBy give up after 1 s by default; the interface tests run beside native builds, where a
// dialog's close or a page's next render can take longer than that.
configure({ asyncUtilTimeout: 5_000 });
